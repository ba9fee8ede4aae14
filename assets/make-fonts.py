#!/usr/bin/python3
"""Makes the launcher's three UI fonts from Debian's font packages.

Each face is cut down to the 199 characters the window draws, renamed to a
family of its own (the semibold face is a family whose style is Regular, so
every role picks its face by family), given TrueType outlines, and its pair
kerning is written to a legacy 'kern' table, which is what FreeType applies
without a shaping engine. The results are committed beside this script, so a
build needs neither fonttools nor the font packages:

    /usr/bin/python3 assets/make-fonts.py     # needs fonttools fonts-inter fonts-firacode
"""

import os
import shutil
import sys

from fontTools import subset
from fontTools.pens.cu2quPen import Cu2QuPen
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont, newTable
from fontTools.ttLib.tables._k_e_r_n import KernTable_format_0

HERE = os.path.dirname(os.path.abspath(__file__))

# U+0020-U+007E, U+00A0-U+00AC, U+00AE-U+00FF, dashes, quotes, bullet, ellipsis, arrow.
CHARS = (list(range(0x20, 0x7F)) + list(range(0xA0, 0xAD)) + list(range(0xAE, 0x100)) +
         [0x2013, 0x2014, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2026, 0x2192])
assert len(CHARS) == 199

FACES = [
    # source, output, family, licence file of the source package
    ("/usr/share/fonts/opentype/inter/Inter-Regular.otf", "ui_regular.ttf", "VT Launcher Text",
     "/usr/share/doc/fonts-inter/copyright"),
    ("/usr/share/fonts/opentype/inter/Inter-SemiBold.otf", "ui_semibold.ttf", "VT Launcher Semibold",
     "/usr/share/doc/fonts-inter/copyright"),
    ("/usr/share/fonts/truetype/firacode/FiraCode-Regular.ttf", "ui_mono.ttf", "VT Launcher Mono",
     "/usr/share/doc/fonts-firacode/copyright"),
]
LICENCES = {
    "/usr/share/doc/fonts-inter/copyright": "LICENSE-ui_regular-ui_semibold.txt",
    "/usr/share/doc/fonts-firacode/copyright": "LICENSE-ui_mono.txt",
}


def kern_pairs(font):
    """Horizontal pair adjustments of the 'kern' feature, first subtable wins."""
    if "GPOS" not in font:
        return {}
    gpos = font["GPOS"].table
    if gpos.FeatureList is None or gpos.LookupList is None:
        return {}
    lookups = set()
    for rec in gpos.FeatureList.FeatureRecord:
        if rec.FeatureTag == "kern":
            lookups.update(rec.Feature.LookupListIndex)
    pairs = {}
    for li in sorted(lookups):
        lookup = gpos.LookupList.Lookup[li]
        subtables = lookup.SubTable
        if lookup.LookupType == 9:  # extension
            subtables = [s.ExtSubTable for s in subtables]
        for st in subtables:
            if st.LookupType != 2:
                continue
            firsts = st.Coverage.glyphs
            if st.Format == 1:
                for first, ps in zip(firsts, st.PairSet):
                    for rec in ps.PairValueRecord:
                        v = getattr(rec.Value1, "XAdvance", 0) if rec.Value1 else 0
                        pairs.setdefault((first, rec.SecondGlyph), v)
            elif st.Format == 2:
                cd1 = st.ClassDef1.classDefs if st.ClassDef1 else {}
                cd2 = st.ClassDef2.classDefs if st.ClassDef2 else {}
                seconds = {}
                for g in font.getGlyphOrder():
                    seconds.setdefault(cd2.get(g, 0), []).append(g)
                for first in firsts:
                    row = st.Class1Record[cd1.get(first, 0)]
                    for c2, rec in enumerate(row.Class2Record):
                        v = getattr(rec.Value1, "XAdvance", 0) if rec.Value1 else 0
                        if v == 0:
                            continue
                        for second in seconds.get(c2, []):
                            pairs.setdefault((first, second), v)
    return {k: v for k, v in pairs.items() if v != 0}


def to_truetype(font):
    """Replaces CFF outlines by quadratic TrueType ones (max error 1 unit)."""
    order = font.getGlyphOrder()
    glyphs = font.getGlyphSet()
    glyf = newTable("glyf")
    glyf.glyphOrder = order
    glyf.glyphs = {}
    for name in order:
        pen = TTGlyphPen(glyphs)
        glyphs[name].draw(Cu2QuPen(pen, 1.0, reverse_direction=True))
        glyf.glyphs[name] = pen.glyph()
    del font["CFF "]
    font["glyf"] = glyf
    font["loca"] = newTable("loca")
    maxp = font["maxp"]
    maxp.tableVersion = 0x00010000
    for field in ("maxZones", "maxTwilightPoints", "maxStorage", "maxFunctionDefs", "maxInstructionDefs",
                  "maxStackElements", "maxSizeOfInstructions", "maxComponentElements"):
        setattr(maxp, field, 0)
    maxp.maxZones = 1
    font["head"].glyphDataFormat = 0
    font["head"].indexToLocFormat = 0
    post = font["post"]
    post.formatType = 2.0
    post.extraNames = []
    post.mapping = {}
    post.glyphOrder = order
    font.sfntVersion = "\x00\x01\x00\x00"


def rename(font, family):
    name = font["name"]
    keep = {0, 7, 8, 9, 11, 12, 13, 14}
    name.names = [n for n in name.names if n.nameID in keep]
    ps = family.replace(" ", "") + "-Regular"
    for nid, text in ((1, family), (2, "Regular"), (3, ps), (4, family), (5, "Version 1.000"), (6, ps)):
        name.setName(text, nid, 3, 1, 0x409)
        name.setName(text, nid, 1, 0, 0)
    font["OS/2"].fsSelection = (font["OS/2"].fsSelection & ~0b1100001) | 0b1000000  # REGULAR only
    font["head"].macStyle = 0


def make(src, out, family):
    font = TTFont(src, recalcTimestamp=False)
    opts = subset.Options()
    opts.layout_features = ["kern"]
    opts.name_IDs = ["*"]
    opts.name_languages = ["*"]
    opts.notdef_outline = True
    opts.hinting = False
    opts.glyph_names = True
    sub = subset.Subsetter(opts)
    sub.populate(unicodes=CHARS)
    sub.subset(font)

    pairs = kern_pairs(font)
    for tag in ("GPOS", "GSUB", "GDEF", "DSIG", "gasp", "fpgm", "prep", "cvt "):
        if tag in font:
            del font[tag]
    if pairs:
        kern = newTable("kern")
        kern.version = 0
        st = KernTable_format_0()
        st.version, st.format, st.coverage, st.tupleIndex = 0, 0, 1, None
        st.kernTable = pairs
        kern.kernTables = [st]
        font["kern"] = kern
    if "CFF " in font:
        to_truetype(font)
    rename(font, family)
    missing = [c for c in CHARS if c not in font.getBestCmap()]
    if missing:
        sys.exit(f"{out}: missing characters {[hex(c) for c in missing]}")
    font.save(os.path.join(HERE, out))
    print(f"{out}: {family}, {len(font.getGlyphOrder())} glyphs, {len(pairs)} kerning pairs")


def main():
    for src, out, family, _ in FACES:
        make(src, out, family)
    for src, out in LICENCES.items():
        shutil.copyfile(src, os.path.join(HERE, out))


if __name__ == "__main__":
    main()
