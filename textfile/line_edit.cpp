// Portable rules; no Windows header.
namespace setupaid {}
