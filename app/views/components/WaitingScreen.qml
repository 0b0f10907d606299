import QtQuick
import Korvanta.Display

// Shown while no main content plays: the logo and a busy indicator on a diagonal gradient.
Item {
    id: screen

    Canvas {
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            const ctx = getContext("2d");
            const gradient = ctx.createLinearGradient(0, 0, width, height);
            gradient.addColorStop(0, "#0b1d3a");
            gradient.addColorStop(1, "#0d6166");
            ctx.fillStyle = gradient;
            ctx.fillRect(0, 0, width, height);
        }
    }

    Column {
        anchors.centerIn: parent

        // The logo with 80 px of margin on every side; scaled down only when the window is
        // too small for it.
        Item {
            anchors.horizontalCenter: parent.horizontalCenter
            width: logo.width + 160
            height: logo.height + 160

            Image {
                id: logo
                x: 80
                y: 80
                source: "qrc:/qt/qml/Korvanta/Display/assets/korvanta.png"
                fillMode: Image.PreserveAspectFit
                width: Math.max(0, Math.min(implicitWidth, screen.width - 160))
                height: implicitWidth > 0 ? width * implicitHeight / implicitWidth : 0
            }
        }

        // A white ring with a gap, turning once a second in eight steps while the screen is shown:
        // eight frames a second rather than one at every swap.
        Canvas {
            id: spinner

            anchors.horizontalCenter: parent.horizontalCenter
            width: 48
            height: 48
            onPaint: {
                const ctx = getContext("2d");
                ctx.reset();
                ctx.strokeStyle = "white";
                ctx.lineWidth = 4;
                ctx.lineCap = "round";
                ctx.beginPath();
                ctx.arc(width / 2, height / 2, width / 2 - 4, 0, 1.5 * Math.PI);
                ctx.stroke();
            }

            rotation: turn.value

            SteppedValue {
                id: turn

                from: 0
                to: 360
                duration: 1000
                stepsPerSecond: 8
                loops: -1
                running: screen.visible
            }
        }
    }
}
