"""Interface generator: interface definition files in, interface code out (one backend per runtime)."""
