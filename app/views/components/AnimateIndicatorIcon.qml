import QtQuick
import Korvanta.Display

// A sign of the indicator bar: a white 24 px glyph of the Material Icons font with a dark soft
// shadow (blur 5), so that it stands out on any content, pulsing between 30 % and 70 % opacity,
// 1 s each way, in eight steps a second, two and a half times, and then held at 70 %: a sign may
// stay for hours, and every step redraws the whole window. The pulse runs only while the sign is
// visible, so a screen without signs repaints nothing, and it starts afresh each time the sign
// is shown again.
Item {
    id: icon

    // The glyph's code point in the Material Icons font.
    required property int codePoint

    readonly property int glyphSize: 24
    readonly property int shadowBlur: 5

    implicitWidth: 30
    implicitHeight: 30

    // The glyph and its shadow are painted once; the pulse changes only the item's opacity,
    // which repaints nothing of the picture. The canvas leaves room for the shadow's blur.
    Canvas {
        id: picture

        anchors.centerIn: parent
        width: icon.glyphSize + 2 * icon.shadowBlur
        height: width

        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            ctx.font = icon.glyphSize + "px 'Material Icons'";
            ctx.textAlign = "center";
            ctx.textBaseline = "middle";
            ctx.fillStyle = "white";
            ctx.shadowColor = "black";
            ctx.shadowBlur = icon.shadowBlur;
            ctx.fillText(String.fromCodePoint(icon.codePoint), width / 2, height / 2);
        }
    }

    opacity: pulse.value

    SteppedValue {
        id: pulse

        from: 0.3
        to: 0.7
        duration: 1000
        stepsPerSecond: 8
        loops: 5
        alternate: true
        running: icon.visible
    }
}
