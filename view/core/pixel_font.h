// The viewer's text is the drawing library's pixel font (brallo/draw/text.h), named here as the
// viewer's timeline and overlays call it.
#pragma once

#include "brallo/draw/text.h"

namespace brallo::view {

using brallo::drawText;
using brallo::fitText;
using brallo::textWidth;

}  // namespace brallo::view
