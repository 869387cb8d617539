"""The command line's own words on standard error, as curl words them."""

import sys

# curl wraps a warning to lines of this many characters, each line prefixed
WARNING = "Warning: "
WARNING_WIDTH = 79 - len(WARNING)


def warning_lines(text: str) -> list[str]:
    """A warning as curl prints it: cut at the last blank that keeps each
    line within the width, every line prefixed."""
    lines = []
    while len(text) > WARNING_WIDTH:
        cut = text.rfind(" ", 0, WARNING_WIDTH)
        cut = cut if cut > 0 else WARNING_WIDTH - 1
        lines.append(WARNING + text[:cut + 1])
        text = text[cut + 1:]
    lines.append(WARNING + text)
    return lines


class Messages:
    """Where the command line's own words go: errors unless -s (but with
    -S), warnings unless -s."""

    def __init__(self, silent: bool = False, show_error: bool = False, stream=None) -> None:
        self.stream = stream or sys.stderr
        self.show_errors = not silent or show_error
        self.show_warnings = not silent

    def error(self, text: str) -> None:
        if self.show_errors:
            self.say(f"tovrel: {text}")

    def warn(self, text: str) -> None:
        if self.show_warnings:
            for line in warning_lines(text):
                self.say(line)

    def say(self, line: str) -> None:
        try:
            self.stream.write(line + "\n")
            self.stream.flush()
        except OSError:
            pass
