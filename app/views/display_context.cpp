/*
 * Shares ownership of the file manager, keeping it alive as long as this context.
 */
#include "views/display_context.h"

#include "services/file_manager.h"

namespace korvanta {

DisplayContext::DisplayContext(std::shared_ptr<FileManager> files, QObject* parent)
    : QObject(parent), files_(std::move(files)) {}

DisplayContext::~DisplayContext() = default;

}  // namespace korvanta
