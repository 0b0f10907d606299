import QtQuick
import Korvanta.Display

// An image source: the picture centred in the box, its aspect kept, scaled down to fit when it
// is larger and never scaled up. A missing file or one that cannot be read leaves the box empty.
ImageSource {
    id: view

    PictureView {
        // A picture decoded for the box fits already; an SVG picture comes at its own size.
        readonly property real fit: Math.min(1, view.width / Math.max(1, implicitWidth),
                                             view.height / Math.max(1, implicitHeight))

        anchors.centerIn: parent
        width: implicitWidth * fit
        height: implicitHeight * fit
        picture: view.picture
    }
}
