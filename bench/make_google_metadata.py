#!/usr/bin/python3
"""Writes a Google Fonts metadata list of the real service's size and shape (about 2,000
families, the ")]}'" line in front) to the file named by the first argument."""
import json
import random
import sys

rng = random.Random(1)
CATEGORIES = ["Sans Serif", "Serif", "Display", "Handwriting", "Monospace"]
SUBSETS = ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "greek-ext", "vietnamese", "arabic",
           "hebrew", "devanagari", "thai", "japanese", "korean", "chinese-simplified", "math", "symbols"]
families = []
for i in range(2000):
    weights = sorted(rng.sample([100, 200, 300, 400, 500, 600, 700, 800, 900], rng.randint(1, 9)))
    fonts = {}
    for w in weights:
        fonts[str(w)] = {"thickness": rng.randint(1, 9), "slant": 1, "width": rng.randint(4, 8), "lineHeight": round(rng.uniform(1, 1.6), 3)}
        if rng.random() < 0.5:
            fonts[f"{w}i"] = {"thickness": rng.randint(1, 9), "slant": 4, "width": rng.randint(4, 8), "lineHeight": 1.2}
    axes = [{"tag": t, "min": 100.0, "max": 900.0, "defaultValue": 400.0} for t in rng.sample(["wght", "wdth", "opsz", "slnt", "GRAD"], rng.randint(0, 3))]
    families.append({
        "family": f"Family {i:04d} Sans", "displayName": None, "category": rng.choice(CATEGORIES),
        "stroke": rng.choice(["Sans Serif", "Serif", None]), "classifications": [], "size": rng.randint(10000, 900000),
        "subsets": ["menu"] + rng.sample(SUBSETS, rng.randint(1, 6)), "fonts": fonts, "axes": axes, "unsupportedAxes": [],
        "designers": [f"Designer {rng.randint(1, 900)}" for _ in range(rng.randint(1, 3))],
        "lastModified": "2024-05-02", "dateAdded": f"20{rng.randint(10, 24)}-0{rng.randint(1, 9)}-1{rng.randint(0, 9)}",
        "popularity": i + 1, "trending": rng.randint(-500, 500), "defaultSort": i + 1, "androidFragment": None,
        "isNoto": rng.random() < 0.1, "colorCapabilities": [], "primaryScript": "", "primaryLanguage": "",
        "isOpenSource": True, "isBrandFont": False,
    })
rng.shuffle(families)
doc = {"axisRegistry": [], "familyMetadataList": families, "promotedScript": None}
with open(sys.argv[1], "w") as f:
    f.write(")]}'\n" + json.dumps(doc, indent=2) + "\n")
