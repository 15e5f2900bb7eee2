#include "platform/httpkit/HttpKit.h"

#include <gtest/gtest.h>
