#pragma once

#include <string>
#include <string_view>

#include "views/contents/content_values.h"

namespace korvanta {

class DisplayContext;

struct LocalFile {
  std::string path;  // empty when the source names no file that may be shown
  bool exists = false;
};

// Where the UI side finds the downloaded file of `source`. Names that would lead outside the
// content folder are refused with an error line naming `view` (such a file is never downloaded
// either). A file that is missing asks the service worker, 1000 ms later, to download the
// content files again; a burst of missing files makes one request.
LocalFile findLocalFile(const DisplayContext* display, const SourceValue& source, std::string_view view);

}  // namespace korvanta
