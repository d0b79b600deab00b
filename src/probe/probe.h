// The media probe: checks one local image or MP4/QuickTime file.
#pragma once

namespace quarlane::probe {}
