#ifndef BYTEKILN_HMENTRY_BK_H
#define BYTEKILN_HMENTRY_BK_H

namespace bytekiln {

// Chain entry of the library's HashMap. A plain record: its pool hands out raw
// storage and initialize sets every field. Owns neither key nor value.
template <class K, class V>
class HMEntry {
public:
    void initialize(K* key, V* value, HMEntry* next) {
        _key = key;
        _value = value;
        _next = next;
    }

    K* getKey() const { return _key; }
    V* getValue() const { return _value; }
    // Returns the value it replaces.
    V* setValue(V* value) {
        V* old = _value;
        _value = value;
        return old;
    }

    HMEntry* getNext() const { return _next; }
    void setNext(HMEntry* next) { _next = next; }

private:
    K* _key;
    V* _value;
    HMEntry* _next;  // next entry of the same bucket
};

}  // namespace bytekiln

#endif
