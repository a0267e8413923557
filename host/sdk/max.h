// Everything of the host SDK in one include (the script values of host/sdk/maxscript.h are
// included on their own: their short class names belong to scripting code only).
#pragma once

#include "host/sdk/animatable.h"
#include "host/sdk/bitmap.h"
#include "host/sdk/controller.h"
#include "host/sdk/cstr.h"
#include "host/sdk/geometry.h"
#include "host/sdk/inode.h"
#include "host/sdk/interface.h"
#include "host/sdk/key_track.h"
#include "host/sdk/material.h"
#include "host/sdk/max_types.h"
#include "host/sdk/mesh.h"
#include "host/sdk/modifier.h"
#include "host/sdk/object.h"
#include "host/sdk/param_block.h"
#include "host/sdk/plugin_api.h"
