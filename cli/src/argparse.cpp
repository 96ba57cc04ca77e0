// Command-line definition.
