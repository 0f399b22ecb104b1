#!/usr/bin/env python3
"""Exit 0 when two XML files hold the same elements, attributes (namespace
declarations aside) and texts, in the same order; else prints the first
difference and exits 1."""
import sys
from xml.dom import minidom


def shape(node):
    out = []
    for child in node.childNodes:
        if child.nodeType == child.ELEMENT_NODE:
            attrs = sorted((k, v) for k, v in child.attributes.items() if not k.startswith("xmlns"))
            out.append((child.tagName, attrs, shape(child)))
        elif child.nodeType in (child.TEXT_NODE, child.CDATA_SECTION_NODE) and child.data.strip():
            out.append(child.data.strip())
    return out


a = shape(minidom.parse(sys.argv[1]))
b = shape(minidom.parse(sys.argv[2]))
if a != b:
    print(a)
    print(b)
    sys.exit(1)
