// hi
var s = "a //b"; function go(a) {
  if (a != 1) return null;
} else {
/* x

*/