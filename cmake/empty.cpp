// Placeholder for a unit that has no sources yet.
