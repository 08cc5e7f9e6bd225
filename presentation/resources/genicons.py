# Draws the simple theme icons of the widget library as PNG and SVG files.
import math, sys, os

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from pngfile import write_png

out = sys.argv[1]

def png(path, w, h, pixel):
    write_png(os.path.join(out, path), w, h, pixel)

def hexrgb(c):
    return tuple(int(c[i:i+2], 16) for i in (1, 3, 5))

def logo(path, fg, accent):
    # A rounded "L" mark and a sine sweep on a transparent strip.
    w, h = 160, 40
    f, a = hexrgb(fg), hexrgb(accent)
    def px(x, y):
        if 6 <= x <= 12 and 6 <= y <= 34 or 6 <= x <= 26 and 28 <= y <= 34:
            return (*a, 255)
        sy = 20 - 12 * math.sin((x - 36) / 14.0)
        if 36 <= x <= 154 and abs(y - sy) <= 2:
            return (*f, 255)
        return (0, 0, 0, 0)
    png(path, w, h, px)

def screenshot(path, fg):
    w = h = 48
    c = hexrgb(fg)
    def px(x, y):
        # Camera body with a lens ring.
        body = 6 <= x <= 41 and 14 <= y <= 38
        edge = body and (x <= 8 or x >= 39 or y <= 16 or y >= 36)
        top = 17 <= x <= 30 and 9 <= y <= 14
        r = math.hypot(x - 24, y - 26)
        lens = 6 <= r <= 8.5
        return (*c, 255) if edge or top or lens else (0, 0, 0, 0)
    png(path, w, h, px)

def panel(path, fg, pointing_right):
    w = h = 48
    c = hexrgb(fg)
    def px(x, y):
        frame = (6 <= x <= 41 and 8 <= y <= 39) and (x <= 8 or x >= 39 or y <= 10 or y >= 37)
        bar = 28 <= x <= 30 and 8 <= y <= 39
        dx = (x - 14) if pointing_right else (22 - x)
        arrow = 0 <= dx <= 8 and abs(y - 24) <= 8 - dx
        return (*c, 255) if frame or bar or arrow else (0, 0, 0, 0)
    png(path, w, h, px)

def svg(path, body, size=24):
    open(os.path.join(out, path), "w").write(
        '<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 24 24">%s</svg>\n' % (size, size, body))

def lock(path, colour, closed):
    shackle = ('<path d="M7 11V8a5 5 0 0 1 10 0v3" fill="none" stroke="%s" stroke-width="2"/>' if closed
               else '<path d="M7 11V8a5 5 0 0 1 9.6-2" fill="none" stroke="%s" stroke-width="2"/>') % colour
    svg(path, shackle + '<rect x="5" y="11" width="14" height="10" rx="2" fill="%s"/>'
        '<circle cx="12" cy="16" r="1.6" fill="#000000" fill-opacity="0.6"/>' % colour, 70)

logo("logo.png", "#ffffff", "#40B5FF")
logo("logo_light.png", "#2c3a45", "#0068B0")
logo("logochinese_dark.png", "#ffffff", "#FF55FF")
svg("logochinese_light.svg", '<rect x="2" y="6" width="20" height="12" rx="2" fill="none" stroke="#2c3a45" stroke-width="2"/>'
    '<path d="M12 3v18M6 12h12" stroke="#0068B0" stroke-width="2"/>')
svg("enter.svg", '<path d="M19 5v7H7" fill="none" stroke="#ffffff" stroke-width="2"/>'
    '<path d="M10 8l-4 4 4 4" fill="none" stroke="#ffffff" stroke-width="2"/>')
lock("lock.svg", "#ffffff", True)
lock("lock_light.svg", "#2c3a45", True)
lock("unlock.svg", "#ffffff", False)
lock("unlock_light.svg", "#2c3a45", False)
screenshot("screenshot.png", "#ffffff")
screenshot("scrreenshot_light.png", "#2c3a45")
panel("hidepanel.png", "#ffffff", True)
panel("hidepanel_light.png", "#2c3a45", True)
panel("showpanel.png", "#ffffff", False)
panel("showpanel_light.png", "#2c3a45", False)
# The frameless dialogs' close cross.
for name, colour in (("close.svg", "#ffffff"), ("close_light.svg", "#2c3a45")):
    svg(name, '<path d="M6 6l12 12M18 6L6 18" fill="none" stroke="%s" stroke-width="2" stroke-linecap="round"/>' % colour)
svg("marker_selected.svg", '<path d="M4 4l16 8-16 8z" fill="#FFFF00"/>', 10)
