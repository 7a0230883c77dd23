// Filled by the calls of our own.
