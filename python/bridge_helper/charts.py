"""Charts drawn by a run: matplotlib works without a window here, and the figures a run leaves
open are written out as SVG and closed.

Each chart goes out twice, for the light and the dark theme: the same drawing with its black
text and lines made light and its white boxes made dark, so that it reads on either background
(both have transparent backgrounds).
"""

import io
import os
import sys

from . import limits

# Set before anything imports matplotlib: no run ever opens a window, whatever the environment
# says.
os.environ["MPLBACKEND"] = "Agg"

_DARK_COLOURS = {
    "#000000": "#e2e8f0",
    "#ffffff": "#1e293b",
    "#b0b0b0": "#64748b",
}

# Matplotlib falls back from font to font only along a list of families: the default one first,
# then fonts with Chinese characters (group names in Chinese would otherwise show as boxes).
_FONT_FAMILIES = ["DejaVu Sans", "WenQuanYi Micro Hei"]


def _pyplot():
    """pyplot when the code of this process has imported it, None otherwise: a run that never
    drew does not pay for importing matplotlib."""
    pyplot = sys.modules.get("matplotlib.pyplot")
    if pyplot is not None:
        _settle(pyplot)
    return pyplot


def _settle(pyplot) -> None:
    import matplotlib

    if matplotlib.get_backend().lower() != "agg":
        pyplot.switch_backend("Agg")
    matplotlib.rcParams["figure.max_open_warning"] = 0
    matplotlib.rcParams["svg.hashsalt"] = "vellora"
    if matplotlib.rcParams["font.family"] == ["sans-serif"]:
        matplotlib.rcParams["font.family"] = _FONT_FAMILIES


def prepare() -> None:
    """Closes figures left over from earlier runs, so that only this run's figures are collected."""
    pyplot = _pyplot()
    if pyplot is not None:
        pyplot.close("all")


def collect() -> dict:
    """The run's open figures as {"charts": [...], "charts_left_out": n, "charts_too_large": n};
    every open figure is closed afterwards."""
    pyplot = _pyplot()
    outcome = {"charts": [], "charts_left_out": 0, "charts_too_large": 0}
    if pyplot is None:
        return outcome
    try:
        numbers = pyplot.get_fignums()
        outcome["charts_left_out"] = max(0, len(numbers) - limits.CHARTS_MAX_PER_RUN)
        for number in numbers[: limits.CHARTS_MAX_PER_RUN]:
            chart = _chart(pyplot.figure(number))
            if chart is None:
                outcome["charts_too_large"] += 1
            else:
                outcome["charts"].append(chart)
    finally:
        pyplot.close("all")
    return outcome


def _chart(figure):
    width, height = figure.get_size_inches()
    largest = max(width, height)
    if largest > limits.CHART_MAX_INCHES:
        scale = limits.CHART_MAX_INCHES / largest
        figure.set_size_inches(width * scale, height * scale)
    buffer = io.StringIO()
    figure.savefig(buffer, format="svg", transparent=True, metadata={"Date": None})
    light = buffer.getvalue()
    if len(light.encode("utf-8")) > limits.CHART_MAX_SVG_BYTES:
        return None
    width, height = figure.get_size_inches()
    # SVG points drawn as CSS pixels: a default figure is 460 pixels wide, a chat pane's width.
    return {
        "svg": light,
        "svg_dark": dark_variant(light),
        "width": round(width * 72),
        "height": round(height * 72),
    }


def dark_variant(svg: str) -> str:
    for light, dark in _DARK_COLOURS.items():
        svg = svg.replace(light, dark)
    return svg
