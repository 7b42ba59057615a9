/*
 * Manages two kinds of value that callers pass across interfaces: a tagged variant and a
 * one-dimensional array of 32-bit integers. The variant functions switch on vt to decide
 * ownership, so clearing frees a string or a reference and copying makes a second one. Arrays
 * start in SafeArrayCreate, have their elements reached through Index, and end in
 * SafeArrayDestroy, which refuses while a lock is held.
 */
#include "platform/com/variant.h"

#include <cstdlib>
#include <cstring>

namespace qk {

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

// An unknown tag returns before VariantInit, so the variant keeps its contents. The reset after a
// free makes a second clear do nothing.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR:
      SysFreeString(v->bstrVal);
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      if (v->punkVal) v->punkVal->Release();
      break;
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_DATE:
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (!dest || !source) return E_INVALIDARG;
  // Without this, clearing dest would free the string about to be copied.
  if (dest == source) return S_OK;
  // The source's type is checked before dest is cleared, so an unsupported type leaves dest as it
  // was.
  switch (source->vt) {
    case VT_EMPTY:
    case VT_I2:
    case VT_I4:
    case VT_BOOL:
    case VT_DATE:
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  if (HRESULT hr = VariantClear(dest); FAILED(hr)) return hr;
  *dest = *source;
  if (source->vt == VT_BSTR && source->bstrVal) {
    // The assignment left both variants pointing at one string. Dest needs its own, copied by
    // length so that embedded nulls survive.
    dest->bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    if (!dest->bstrVal) {
      VariantInit(dest);
      return E_OUTOFMEMORY;
    }
  } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) {
    source->punkVal->AddRef();
  }
  return S_OK;
}

namespace {

constexpr USHORT kFeatureStatic = 0;

HRESULT Index(SAFEARRAY* array, const LONG* indices, LONG* offset) {
  if (!array || !indices) return E_INVALIDARG;
  // With lower bound 1 and 3 elements, index 3 gives offset 2; index 0 gives -1 and index 4 gives
  // 3, both refused.
  LONG i = indices[0] - array->rgsabound[0].lLbound;
  if (i < 0 || static_cast<ULONG>(i) >= array->rgsabound[0].cElements) return DISP_E_BADINDEX;
  *offset = i;
  return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  if (vt != VT_I4 || dims != 1 || !bounds || bounds[0].cElements > 0x10000000) return nullptr;
  auto* array = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!array) return nullptr;
  array->cDims = 1;
  array->fFeatures = kFeatureStatic;
  array->cbElements = sizeof(LONG);
  array->rgsabound[0] = bounds[0];
  // Zero elements still allocate one, so null here means failure and not an empty array.
  array->pvData = std::calloc(bounds[0].cElements ? bounds[0].cElements : 1, sizeof(LONG));
  if (!array->pvData) {
    std::free(array);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  std::free(array->pvData);
  std::free(array);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element) {
  LONG i = 0;
  if (HRESULT hr = Index(array, indices, &i); FAILED(hr)) return hr;
  if (!element) return E_INVALIDARG;
  std::memcpy(element, static_cast<LONG*>(array->pvData) + i, sizeof(LONG));
  return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* element) {
  LONG i = 0;
  if (HRESULT hr = Index(array, indices, &i); FAILED(hr)) return hr;
  if (!element) return E_INVALIDARG;
  std::memcpy(static_cast<LONG*>(array->pvData) + i, element, sizeof(LONG));
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

// The bound is inclusive: lower bound 1 with 3 elements gives 3, and an empty array gives one less
// than its lower bound.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound + static_cast<LONG>(array->rgsabound[0].cElements) - 1;
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array ? array->cDims : 0; }

// Each success adds a lock that SafeArrayUnaccessData must take off before SafeArrayDestroy will
// free the array.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

}  // namespace qk
