#!/usr/bin/env python3
"""Stands in for the desktop's opener of addresses: appends the address it is
given (its second argument) as one line to the file named by its first."""
import sys

with open(sys.argv[1], "a", encoding="utf-8") as record:
    record.write(sys.argv[2] + "\n")
