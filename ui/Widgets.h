#pragma once

// The editor's controls.
#include "ui/Choice.h"
#include "ui/Knob.h"
#include "ui/Meter.h"
#include "ui/PartMeter.h"
#include "ui/PlainButton.h"
#include "ui/Segments.h"
#include "ui/Toggle.h"
