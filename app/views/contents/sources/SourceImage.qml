import QtQuick
import Korvanta.Display

// An image source: the picture centred in the box, its aspect kept, scaled down to fit when it
// is larger and never scaled up. A missing file or one that cannot be read leaves the box empty.
ImageSource {
    id: view

    // Decoded, or nothing to decode: a fade into this view waits for it.
    ready: view.inspected && picture.status !== Image.Loading

    Image {
        id: picture

        anchors.centerIn: parent
        width: Math.min(view.width, implicitWidth)
        height: Math.min(view.height, implicitHeight)
        fillMode: Image.PreserveAspectFit
        asynchronous: true
        // Photos carry their orientation in their metadata.
        autoTransform: true
        source: view.url

        onStatusChanged: {
            if (status === Image.Error)
                view.reportUnreadable();
        }
    }

    // An SVG picture, decoded by the view: fitted the same way.
    PictureView {
        readonly property real fit: Math.min(1, view.width / Math.max(1, implicitWidth),
                                             view.height / Math.max(1, implicitHeight))

        anchors.centerIn: parent
        visible: view.hasSvgPicture
        width: implicitWidth * fit
        height: implicitHeight * fit
        imageSource: view
    }
}
