#!/usr/bin/env python3
"""A SMIL presentation read with xml.etree, printed as JSON: whether it has a
head, its regions, and each slide's duration and elements (tag, src, region)."""
import json
import sys
import xml.etree.ElementTree as ET


def main():
    root = ET.parse(sys.argv[1]).getroot()
    head = root.find("head")
    regions = [r.get("id") for r in root.iter("region")]
    slides = []
    body = root.find("body")
    for par in (body if body is not None else []):
        slides.append({"dur": par.get("dur"),
                       "items": [[e.tag, e.get("src"), e.get("region")] for e in par]})
    print(json.dumps({"root": root.tag, "head": head is not None, "regions": regions, "slides": slides},
                     sort_keys=True))


if __name__ == "__main__":
    main()
