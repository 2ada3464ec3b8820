"""Prints the build information of the installed module."""
import dur_avivez

print(dur_avivez.full_version())
