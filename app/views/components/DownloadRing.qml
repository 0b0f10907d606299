import QtQuick

// The download sign of the indicator bar: a 30 x 30 box whose inner 14 x 14 (a margin of 8)
// holds a ring filled clockwise from the top to `percent`/100, drawn at 70 % opacity with a soft
// shadow. Empty at 0; full from 100 on.
Item {
    id: ring

    required property int percent

    readonly property real fraction: Math.max(0, Math.min(1, percent / 100))
    readonly property int margin: 8
    readonly property int strokeWidth: 4

    implicitWidth: 30
    implicitHeight: 30
    opacity: 0.7

    // Painted again only when the figure changes.
    Canvas {
        id: picture

        anchors.fill: parent

        onPaint: {
            const ctx = getContext("2d");
            ctx.reset();
            if (ring.fraction <= 0)
                return;
            // The stroke lies inside the inner box, as a progress ring's does.
            const inner = Math.min(width, height) - 2 * ring.margin;
            const radius = (inner - ring.strokeWidth) / 2;
            const start = -Math.PI / 2;
            ctx.lineWidth = ring.strokeWidth;
            ctx.strokeStyle = "white";
            ctx.shadowColor = "#99000000";
            ctx.shadowBlur = 4;
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, radius, start, start + 2 * Math.PI * ring.fraction, false);
            ctx.stroke();
        }
    }

    onFractionChanged: picture.requestPaint()
}
