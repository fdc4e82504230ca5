/*
 * Gives KelProp::StorageBase its defaulted destructor, defined out of line here.
 */
#include <Vessa/BasicProperties.h>

namespace KelProp {

StorageBase::~StorageBase() = default;

}  // namespace KelProp
