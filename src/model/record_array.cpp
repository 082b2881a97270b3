#include "model/record_array.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace tess {

CRecordArray::CRecordArray(int recordSize) : recordSize_(recordSize > 0 ? recordSize : 1) {}

CRecordArray::~CRecordArray() {
  std::free(data_);
}

void CRecordArray::EnsureBuffer() {
  if (data_) return;
  data_ = static_cast<unsigned char*>(
      std::calloc(static_cast<size_t>(capacity_), static_cast<size_t>(recordSize_)));
  if (!data_) throw std::bad_alloc();
}

void CRecordArray::Regrow(int newCapacity) {
  auto* fresh = static_cast<unsigned char*>(
      std::calloc(static_cast<size_t>(newCapacity), static_cast<size_t>(recordSize_)));
  if (!fresh) throw std::bad_alloc();
  if (data_) {
    std::memcpy(fresh, data_, static_cast<size_t>(capacity_) * static_cast<size_t>(recordSize_));
    std::free(data_);
  }
  data_ = fresh;
  capacity_ = newCapacity;
}

bool CRecordArray::Append(const void* record) {
  EnsureBuffer();
  if (Count >= capacity_ - 1) Regrow(capacity_ + kGrowth);
  std::memcpy(data_ + static_cast<size_t>(Count) * static_cast<size_t>(recordSize_), record,
              static_cast<size_t>(recordSize_));
  ++Count;
  return true;
}

void* CRecordArray::Get(int index) const {
  if (index < 0 || index >= Count) return nullptr;
  return data_ + static_cast<size_t>(index) * static_cast<size_t>(recordSize_);
}

void CRecordArray::Clear() {
  std::free(data_);
  data_ = nullptr;
  capacity_ = kGrowth;
  Count = 0;
}

void CRecordArray::Reserve(int n) {
  if (n < 0) return;
  // Smallest multiple of 100 above n, computed without overflow.
  long long wanted = (static_cast<long long>(n) / kGrowth + 1) * kGrowth;
  if (wanted > 0x7fffffffLL) throw std::bad_alloc();
  if (wanted <= capacity_) {
    EnsureBuffer();
    return;
  }
  if (!data_) {
    capacity_ = static_cast<int>(wanted);
    EnsureBuffer();
    return;
  }
  Regrow(static_cast<int>(wanted));
}

}  // namespace tess
