// Anaglyph chain.
