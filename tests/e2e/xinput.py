"""Input through the X server, as a user gives it: keys and the pointer through xdotool
(XTEST)."""

from harness import run


def key(*keys):
    run("xdotool", "key", "--clearmodifiers", *keys)


def click(x, y, button=1):
    run("xdotool", "mousemove", str(x), str(y), "click", str(button))


def drag(start, end, steps=8):
    """Presses the first button at start, moves to end in steps, releases."""
    command = ["xdotool", "mousemove", str(start[0]), str(start[1]), "mousedown", "1"]
    for i in range(1, steps + 1):
        x = start[0] + (end[0] - start[0]) * i // steps
        y = start[1] + (end[1] - start[1]) * i // steps
        command += ["mousemove", str(x), str(y)]
    command += ["mouseup", "1"]
    run(*command)
