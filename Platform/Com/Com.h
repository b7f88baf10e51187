// The COM layer in one include.
#pragma once

#include "Platform/Com/Bstr.h"
#include "Platform/Com/ComObject.h"
#include "Platform/Com/ComPtr.h"
#include "Platform/Com/ConnectionPoint.h"
#include "Platform/Com/EnumVariant.h"
#include "Platform/Com/ErrorInfo.h"
#include "Platform/Com/Guid.h"
#include "Platform/Com/Module.h"
#include "Platform/Com/Runtime.h"
#include "Platform/Com/SafeArray.h"
#include "Platform/Com/Stream.h"
#include "Platform/Com/Types.h"
#include "Platform/Com/Unknown.h"
#include "Platform/Com/Variant.h"
#include "Platform/System/Utf.h"
