// The unit tests run the module's code against the host's real services: a global test
// environment builds the host, starts a run and connects the module (mcn_main), so every test
// finds v_global_gcb_anchor set.
#pragma once

#include "host/hostcalls.h"
#include "qev/runtime/runtime.h"
