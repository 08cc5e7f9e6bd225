# Draws the program's window icon (lumetra.png, 64 by 64): a rounded tile with the "L" mark and
# a sweep, as the logo shows them. Run: python3 drawicon.py <folder>
import math, os, sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from pngfile import write_png

def icon(x, y):
    n, r = 64, 12
    cx = min(max(x, r), n - 1 - r)
    cy = min(max(y, r), n - 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return (0, 0, 0, 0)
    if 12 <= x <= 19 and 12 <= y <= 51 or 12 <= x <= 34 and 44 <= y <= 51:
        return (64, 181, 255, 255)
    sy = 30 - 12 * math.sin((x - 24) / 6.0)
    if 24 <= x <= 54 and abs(y - sy) <= 2.5:
        return (255, 255, 255, 255)
    return (25, 25, 25, 255)

write_png(os.path.join(sys.argv[1], "lumetra.png"), 64, 64, icon)
