"""Backends: one per runtime. Each exposes outputs(package) and generate(universe, package, out_dir)."""
