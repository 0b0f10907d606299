import QtQuick
import Korvanta.Display

// An image source: the picture centred in the box, its aspect kept, scaled down to fit when it
// is larger and never scaled up. A missing file or one that cannot be read leaves the box empty.
ImageSource {
    id: view

    // Decoded, or nothing to decode: a fade into this view waits for it.
    ready: picture.status !== Image.Loading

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
}
