#ifndef BYTEKILN_LINKEDITEM_BK_H
#define BYTEKILN_LINKEDITEM_BK_H

namespace bytekiln {

// Plain two-word record that an InstancePool<LinkedItem> can chain.
class LinkedItem {
public:
    void* getData() const { return _data; }
    void setData(void* data) { _data = data; }
    LinkedItem* getNextInstance() const { return _nextInstance; }
    void setNextInstance(LinkedItem* next) { _nextInstance = next; }

private:
    void* _data;
    LinkedItem* _nextInstance;
};

}  // namespace bytekiln

#endif
