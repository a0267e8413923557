// Placeholder translation unit for a library whose modules are still to come.
