#include "platform/httpkit/LoopbackHttpServer.h"

#include <gtest/gtest.h>
