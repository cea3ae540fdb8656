#!/usr/bin/python3
"""Draws the fallback font's glyph image: Source/Library/Fonts/FallbackGlyphs.png.

    /usr/bin/python3 tools/make-fallback-glyphs.py [output file]

The library falls back to this image when no operating-system font can be made: 128
glyphs of 8 x 16 pixels, 16 across and 8 down, the cell in row r and column c holding
character 16 x r + c. Glyphs are opaque white on magenta (255, 0, 255), the colour the
library keys out when it cuts the image into Graphs; the magenta pixels also carry alpha 0,
so they stay transparent whatever the texture format of the Graphs. Characters 32 to 126
are drawn; the control characters 0 to 31 and 127 are left empty. The output is an 8-bit
RGBA PNG; the build packs it into the library as an embedded packed text (tools/zkapack
text).

Needs Pillow (python3-pil) and the font below (fonts-dejavu-core); each run with the same
versions writes the same bytes.

Provenance and licence of the glyph shapes
------------------------------------------
The shapes are DejaVu Sans Mono (/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf from
Debian's fonts-dejavu-core 2.37), rasterised by FreeType at 13 pixels without
anti-aliasing, each glyph centred in its 8-pixel cell and raised by one row. The image is
a rendering of the font, not a copy of the font itself; its licence, as Debian ships it:

  Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. Bitstream Vera is a trademark
  of Bitstream, Inc. DejaVu changes are in public domain.

  Permission is hereby granted, free of charge, to any person obtaining a copy of the fonts
  accompanying this license ("Fonts") and associated documentation files (the "Font
  Software"), to reproduce and distribute the Font Software, including without limitation
  the rights to use, copy, merge, publish, distribute, and/or sell copies of the Font
  Software, and to permit persons to whom the Font Software is furnished to do so, subject
  to the following conditions:

  The above copyright and trademark notices and this permission notice shall be included
  in all copies of one or more of the Font Software typefaces.

  The Font Software may be modified, altered, or added to, and in particular the designs
  of glyphs or characters in the Fonts may be modified and additional glyphs or characters
  may be added to the Fonts, only if the fonts are renamed to names not containing either
  the words "Bitstream" or the word "Vera".

  This License becomes null and void to the extent applicable to Fonts or Font Software
  that has been modified and is distributed under the "Bitstream Vera" names.

  The Font Software may be sold as part of a larger software package but no copy of one
  or more of the Font Software typefaces may be sold by itself.

  THE FONT SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED,
  INCLUDING BUT NOT LIMITED TO ANY WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR
  PURPOSE AND NONINFRINGEMENT OF COPYRIGHT, PATENT, TRADEMARK, OR OTHER RIGHT. IN NO EVENT
  SHALL BITSTREAM OR THE GNOME FOUNDATION BE LIABLE FOR ANY CLAIM, DAMAGES OR OTHER
  LIABILITY, INCLUDING ANY GENERAL, SPECIAL, INDIRECT, INCIDENTAL, OR CONSEQUENTIAL
  DAMAGES, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM, OUT OF THE
  USE OR INABILITY TO USE THE FONT SOFTWARE OR FROM OTHER DEALINGS IN THE FONT SOFTWARE.

  Except as contained in this notice, the names of Gnome, the Gnome Foundation, and
  Bitstream Inc., shall not be used in advertising or otherwise to promote the sale, use or
  other dealings in this Font Software without prior written authorization from the Gnome
  Foundation or Bitstream Inc., respectively.
"""
import os
import sys

from PIL import Image, ImageDraw, ImageFont

FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
FONT_PIXELS = 13
CELL_WIDTH, CELL_HEIGHT = 8, 16
COLUMNS, ROWS = 16, 8
BACKGROUND = (255, 0, 255, 0)
INK = (255, 255, 255, 255)
# The font's ascent and descent at 13 pixels take 17 rows; one row is given up at the top,
# where no ASCII glyph reaches.
RAISE = 1


def draw(path):
    font = ImageFont.truetype(FONT_FILE, FONT_PIXELS)
    sheet = Image.new("RGBA", (CELL_WIDTH * COLUMNS, CELL_HEIGHT * ROWS), BACKGROUND)
    for code in range(32, 127):
        cell = Image.new("L", (CELL_WIDTH, CELL_HEIGHT), 0)
        pen = ImageDraw.Draw(cell)
        pen.fontmode = "1"  # no anti-aliasing: each pixel is ink or background
        advance = font.getlength(chr(code))
        pen.text(((CELL_WIDTH - advance) / 2, -RAISE), chr(code), font=font, fill=255)
        row, column = divmod(code, COLUMNS)
        sheet.paste(INK, (column * CELL_WIDTH, row * CELL_HEIGHT), cell)
    sheet.save(path, format="PNG", optimize=True)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "Source", "Library", "Fonts", "FallbackGlyphs.png")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    draw(path)
    print(path)


if __name__ == "__main__":
    main()
