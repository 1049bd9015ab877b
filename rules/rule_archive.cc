// Placeholder, replaced by the version-3 archive reader and writer.
