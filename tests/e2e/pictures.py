"""Pictures of the screen, taken with ImageMagick's import: pixels to check, files to keep."""

import re
import struct

from harness import run


class Picture:
    """A screenshot as RGB pixels (from ImageMagick's import, read as a binary PPM)."""

    def __init__(self, ppm):
        match = re.match(rb"P6\s+(\d+)\s+(\d+)\s+(\d+)\s", ppm)
        if not match or match.group(3) != b"255":
            raise AssertionError("import did not give an 8-bit PPM")
        self.width, self.height = int(match.group(1)), int(match.group(2))
        self._pixels = ppm[match.end():]

    @classmethod
    def of_screen(cls):
        return cls(run("import", "-window", "root", "-depth", "8", "ppm:-"))

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return struct.unpack_from("BBB", self._pixels, at)

    def pixels(self, rect):
        return [self.pixel(x, y) for y in range(rect.y, rect.y + rect.height) for x in range(rect.x, rect.x + rect.width)]

    def ink_columns(self, rect, is_ink):
        """The x coordinates (relative to rect) of columns that hold any ink pixel."""
        return [
            dx
            for dx in range(rect.width)
            if any(is_ink(self.pixel(rect.x + dx, rect.y + dy)) for dy in range(rect.height))
        ]


def black_boxes(picture, area, minimum_width):
    """Black boxes (the slots) on the screen inside area, as (left, top, bottom) of each
    run of screen rows that hold a black run at least minimum_width wide (the part of a
    box right of its text); left is where the black starts on the run's first row."""
    boxes = []
    for y in range(area.y, area.y + area.height):
        length = 0
        for x in range(area.x, area.x + area.width):
            length = length + 1 if picture.pixel(x, y) == (0, 0, 0) else 0
            if length >= minimum_width:
                break
        if length < minimum_width:
            continue
        if boxes and boxes[-1][2] == y - 1:
            boxes[-1] = (boxes[-1][0], boxes[-1][1], y)
        else:
            boxes.append((x - length + 1, y, y))
    return boxes


def save_screenshot(path, rect):
    """Saves the part of the screen in rect (a window with its frame) as a picture file."""
    run("import", "-window", "root", "-crop", f"{rect.width}x{rect.height}+{rect.x}+{rect.y}", "+repage", str(path))
