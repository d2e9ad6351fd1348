#!/usr/bin/python3
"""Draws the splash picture of the VK83 module and the window icon.

Writes src/app/resources/splash.jpg (800x641), icon24.png (32-bit) and
icon24_256.png (256-colour palette). Needs Debian's python3-pil.
Run from the repository root: scripts/make_art.py
"""
import os
import random
from PIL import Image, ImageDraw, ImageFilter, ImageFont

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "app", "resources")
FONT_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def font(path, size):
    try:
        return ImageFont.truetype(path, size)
    except OSError:
        return ImageFont.load_default()


def vertical_gradient(size, top, bottom):
    w, h = size
    img = Image.new("RGB", size)
    d = ImageDraw.Draw(img)
    for y in range(h):
        t = y / max(1, h - 1)
        d.line([(0, y), (w, y)], fill=tuple(int(a + (b - a) * t) for a, b in zip(top, bottom)))
    return img


def terminal_block(d, x, y, n, pitch=38, h=70):
    """A green pluggable screw terminal block with n poles."""
    w = n * pitch + 10
    d.rounded_rectangle([x, y, x + w, y + h], 6, fill=(30, 130, 70), outline=(15, 80, 40), width=2)
    for i in range(n):
        cx = x + 5 + i * pitch + pitch // 2
        d.rectangle([cx - 14, y + 8, cx + 14, y + 36], fill=(20, 100, 55))
        d.ellipse([cx - 11, y + 10, cx + 11, y + 32], fill=(190, 190, 195), outline=(110, 110, 115), width=2)
        d.line([(cx - 7, y + 21), (cx + 7, y + 21)], fill=(80, 80, 85), width=3)
        d.rectangle([cx - 12, y + 44, cx + 12, y + 62], fill=(25, 25, 25))
    return w


def splash():
    random.seed(83)
    img = vertical_gradient((800, 641), (214, 222, 232), (120, 134, 152))
    d = ImageDraw.Draw(img)
    # DIN rail behind the module
    d.rectangle([0, 300, 800, 352], fill=(170, 172, 176), outline=(120, 120, 125))
    for x in range(20, 800, 60):
        d.rounded_rectangle([x, 318, x + 30, 334], 6, fill=(130, 132, 136))
    # shadow of the housing
    shadow = Image.new("L", (800, 641), 0)
    ImageDraw.Draw(shadow).rounded_rectangle([250, 70, 600, 600], 18, fill=150)
    shadow = shadow.filter(ImageFilter.GaussianBlur(14))
    img.paste((40, 45, 55), (0, 0), shadow)
    d = ImageDraw.Draw(img)
    # housing
    d.rounded_rectangle([230, 50, 580, 585], 16, fill=(236, 236, 232), outline=(150, 150, 150), width=3)
    d.rectangle([236, 140, 574, 500], fill=(246, 246, 242))
    # terminal blocks, top and bottom
    terminal_block(d, 250, 62, 8)
    terminal_block(d, 250, 505, 8)
    # front label
    d.rounded_rectangle([262, 160, 548, 480], 8, fill=(20, 70, 140), outline=(10, 40, 90), width=2)
    d.text((282, 175), "VK83", font=font(FONT_BOLD, 64), fill=(255, 255, 255))
    d.text((284, 250), "Temperature Transmitter", font=font(FONT, 17), fill=(220, 230, 255))
    d.text((284, 274), "2 x RTD / TC  ->  4-20 mA / 0-10 V", font=font(FONT, 14), fill=(200, 215, 245))
    d.text((284, 296), "Modbus RTU  RS-485", font=font(FONT, 14), fill=(200, 215, 245))
    # LEDs
    for i, (name, colour) in enumerate([("PWR", (60, 230, 80)), ("RUN", (250, 200, 40)), ("COM", (240, 70, 50))]):
        y = 340 + i * 40
        d.ellipse([290, y, 312, y + 22], fill=colour, outline=(255, 255, 255), width=2)
        d.text((324, y + 2), name, font=font(FONT_BOLD, 16), fill=(255, 255, 255))
    # terminal legend
    legend = font(FONT, 11)
    for i, t in enumerate(["V+", "V-", "A", "B", "I1+", "I1-", "I2+", "I2-"]):
        d.text((262 + i * 38, 140), t, font=legend, fill=(60, 60, 60))
    for i, t in enumerate(["T1+", "T1-", "T1C", "T2+", "T2-", "T2C", "GND", "SH"]):
        d.text((262 + i * 38, 488), t, font=legend, fill=(60, 60, 60))
    # cable to the sensor
    d.line([(470, 130), (700, 40), (790, 20)], fill=(30, 30, 30), width=7)
    d.line([(320, 570), (160, 620), (0, 630)], fill=(180, 40, 40), width=6)
    d.text((40, 40), "VK83", font=font(FONT_BOLD, 28), fill=(40, 60, 90))
    # a little sensor noise so it reads as a photograph
    px = img.load()
    for _ in range(12000):
        x, y = random.randrange(800), random.randrange(641)
        r, g, b = px[x, y]
        k = random.randint(-8, 8)
        px[x, y] = (max(0, min(255, r + k)), max(0, min(255, g + k)), max(0, min(255, b + k)))
    img.save(os.path.join(OUT, "splash.jpg"), "JPEG", quality=88)


def icon():
    img = Image.new("RGBA", (24, 24), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    d.rounded_rectangle([3, 1, 20, 22], 2, fill=(236, 236, 232, 255), outline=(90, 90, 90, 255))
    d.rectangle([4, 2, 19, 5], fill=(30, 130, 70, 255))
    d.rectangle([4, 18, 19, 21], fill=(30, 130, 70, 255))
    d.rectangle([6, 7, 17, 16], fill=(20, 70, 140, 255))
    # thermometer on the label
    d.line([(11, 8), (11, 13)], fill=(255, 255, 255, 255), width=2)
    d.ellipse([9, 12, 13, 16], fill=(230, 50, 40, 255))
    d.point([(14, 9), (14, 11)], fill=(255, 255, 255, 255))
    img.save(os.path.join(OUT, "icon24.png"))
    img.convert("RGB").quantize(256).save(os.path.join(OUT, "icon24_256.png"))


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    splash()
    icon()
