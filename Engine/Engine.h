// The document engine's components in one include.
#pragma once

#include "Engine/KwConfigCom.h"
#include "Engine/KwConvertCom.h"
#include "Engine/KwDocCom.h"
#include "Engine/KwLinkCom.h"
#include "Engine/KwRedCom.h"
#include "Engine/KwViewCom.h"
#include "Engine/NelEngine.h"
