#pragma once

#include <QString>

namespace Documents {
// The user's documents folder, or an empty text when it cannot be determined.
QString folder();
} // namespace Documents
