"""What a screen reader finds in the program's accessibility tree (pyatspi, for Debian's
python3)."""

import pyatspi


def find_text(node, name, depth=0):
    """The text element named `name` under `node`, or None."""
    if node is None or depth > 25:
        return None
    try:
        if node.name == name and node.getRole() == pyatspi.ROLE_TEXT:
            return node
        for child in node:
            found = find_text(child, name, depth + 1)
            if found is not None:
                return found
    except Exception:  # an element that went away while we walked the tree
        return None
    return None
