// The document engine's components in one include.
#pragma once

#include "Interfaces/KwConfigCom.h"
#include "Interfaces/KwConvertCom.h"
#include "Interfaces/KwDocCom.h"
#include "Interfaces/KwLinkCom.h"
#include "Interfaces/KwRedCom.h"
#include "Interfaces/KwViewCom.h"
#include "Interfaces/NelEngine.h"
