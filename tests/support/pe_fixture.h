#pragma once
// Tests build their program files with the same writer the demo world uses.
#include "pe-writer/pe_writer.h"

using PeFixture = PeImageSpec;
