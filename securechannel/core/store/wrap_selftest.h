// securechannel: the wrap self-test command: wraps a fixed message for this application and reports only the result word.
#pragma once

#include <cstdint>

#include "core/base/handler_shapes.h"

cmd_record_fn cmd_wrap_selftest;
