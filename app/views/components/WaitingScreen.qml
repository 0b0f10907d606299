import QtQuick
import Korvanta.Display

// Shown while no main content plays: the logo and a busy indicator on a diagonal gradient.
Item {
    id: screen

    // The diagonal gradient as a rectangle's own colours, turned along the window's diagonal and
    // cut to the window: drawn without a texture, so each frame of the ring costs little.
    Item {
        anchors.fill: parent
        clip: true

        Rectangle {
            readonly property real diagonal: Math.sqrt(screen.width * screen.width + screen.height * screen.height)

            anchors.centerIn: parent
            width: diagonal
            height: diagonal
            rotation: Math.atan2(screen.height, screen.width) * 180 / Math.PI
            gradient: Gradient {
                orientation: Gradient.Horizontal

                GradientStop {
                    position: 0
                    color: "#0b1d3a"
                }
                GradientStop {
                    position: 1
                    color: "#0d6166"
                }
            }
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

        // A white ring with a quarter open, turning a quarter every half second while the screen
        // is shown: two frames a second, not one at every swap, for a screen that may wait for
        // hours.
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
                duration: 2000
                stepsPerSecond: 2
                loops: -1
                running: screen.visible
            }
        }
    }
}
