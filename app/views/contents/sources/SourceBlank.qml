import QtQuick
import Korvanta.Display

// An empty box: sources without a renderer on this platform.
SourceView {
}
