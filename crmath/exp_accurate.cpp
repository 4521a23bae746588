// The accurate phase of the exponential, for the arguments whose rounding the
// fast path leaves undecided: 128-bit fixed point, one rounding.
//
// Method. As on the fast path, x = kN*ln2/512 + r with kN = 512k + j the
// nearest integer to x*512/ln2 (the same double operations), |r| < 2^-10.4,
// and
//   exp(x) = 2^k * W,  W = T + T*r*Q(r),  T = 2^(j/512),
//   Q(r) = sum over i = 0..8 of r^i/(i+1)!  (so that r*Q(r) ~ exp(r) - 1).
// Numbers are integers scaled by powers of two: T by 2^127 (EXP2WIDE,
// rounded), Q and its coefficients by 2^125, r by 2^s.
//
// kN != 0 (|x| > 2^-11), s = 125. |x|*2^125 is an integer (ulp(x) >= 2^-63)
// and is taken modulo 2^128, as is |kN|*ln2/512*2^125 from the 192-bit
// constant LN2_512: their difference is |r|*2^125 < 2^115, exact but for the
// truncation of the product (< 1 unit) and the rounding of the constant
// (2^-190 * 2^20 relative to 2^-125: nothing). Error of W, in units of
// 2^-124 (W > 0.9993, so relative error in the same units to within 0.1 %):
//   r off by < 2^-125 changes W by < 2^-125 * W < 2^-124:           1
//   Q's Taylor remainder < |r|^9/10! * 1.0001 < 2^-115.4, times
//     |T*r| < 2^-9.4:                                             0.57
//   Q's evaluation: 8 truncations and 7 rounded coefficients,
//     each < 2^-125, times |T*r|:                                0.01
//   r*Q truncated to 2^-125, times T < 2:                           1
//   T*(r*Q) truncated to 2^-125:                                  0.5
//   T rounded (2^-128) in T*(1 + r*Q):                           0.13
//   W = T/2 + 2*T*r*Q at 2^-126, the halving truncated:          0.13
// Sum < 3.4 units: |W - exact| < 2^-122.2 W.
//
// kN == 0 (|x| < 2^-10.5): T = 1, r = x, s = 119 - ilogb(x), so that r*2^s
// is exact and at least 2^119; W = 1 + r*Q(r) is rounded on the grid of its
// binade straight from r*Q(r). Relative to r*Q(r), the Taylor remainder is
// below 2^-116.3 (|r| < 2^-10.5) and falls as r^9, the evaluation 2^-123,
// the truncation of r*Q to 1 unit of 2^-s below 2^-119: at most |r| * 2^-116
// in all, below 2^-126 W; and below |x| * 2^-118 where x is small, so that
// the hard cases near 1 (exp(x) within 2^-153 of a midpoint for |x| near
// 2^-51) round right too. |x| <= 2^-54 gives 1.
//
// So the relative error is below 2^-122 everywhere. The published searches
// for the hardest cases of binary64 exp find no exact result closer to a
// midpoint of the double grid than 2^-113 relatively, other than those near
// 1 above; the results are never exactly on one (exp(x) is transcendental
// for x != 0). Rounding W once at the precision of the result, subnormal
// ones included, gives the correctly rounded result.

#include "strict_fp.h"  // first: the contract covers all that follows

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>

#include "exp_phases.h"
#include "wide.h"

namespace crmath {
namespace {

// 2^(j/512) * 2^127 rounded to an integer, as {high, low} 64-bit words
// (crmath/make_tables.py exp).
constexpr std::uint64_t EXP2WIDE[512][2] = {
  {0x8000000000000000, 0x0000000000000000},
  {0x802c6436d0e04f50, 0xff8ce94a6797b3ce},
  {0x8058d7d2d5e5f6b0, 0x94d589f608ee4aa2},
  {0x80855ad965e88b83, 0xa0cc0a49c10ea66b},
  {0x80b1ed4fd999ab6c, 0x25335719b6e6fd20},
  {0x80de8f3b8b85a0af, 0x3b13310f5ad57fb1},
  {0x810b40a1d81406d4, 0x0cef03ab14a66550},
  {0x813801881d886f7b, 0xe885724f14131287},
  {0x8164d1f3bc030773, 0x7be56527bd14def5},
  {0x8191b1ea15813bfd, 0x51ac3dac02ca5008},
  {0x81bea1708dde6055, 0xa047bab784691314},
  {0x81eba08c8ad4536f, 0x801cf6ea3b3068f3},
  {0x8218af4373fc25eb, 0x9c7cd106d23f3768},
  {0x8245cd9ab2cec048, 0x7354f57a2d982491},
  {0x8272fb97b2a5894c, 0x3793aa0d08c818fb},
  {0x82a0393fe0bb0ca8, 0x6a3b68fcc424ff9f},
  {0x82cd8698ac2ba1d7, 0x3e2a475b46520bff},
  {0x82fae3a785f61332, 0xdaa013a01bcc7ccc},
  {0x83285071e0fc4546, 0x90950cc78d29f057},
  {0x8355ccfd3203de5a, 0x16fa083814242a03},
  {0x8383594eefb6ee36, 0xe201d4ec3d93f684},
  {0x83b0f56c92a49627, 0xa99aa50f79664457},
  {0x83dea15b9541b132, 0x334544586ffe6d47},
  {0x840c5d2173e97c8b, 0x737ee0f405446a0e},
  {0x843a28c3acde4046, 0x1af92eca13fd1582},
  {0x84680447c049f83b, 0xa3e3b148f7783e07},
  {0x8495efb3303efd2f, 0xf38ffeb805e1418a},
  {0x84c3eb0b80b8ae2f, 0xa4c1d95402a35e1e},
  {0x84f1f656379c1a29, 0x0f03062c26b5ba5d},
  {0x85201198dcb8a9c0, 0x1f59d7db7cea704a},
  {0x854e3cd8f9c8c95d, 0x16c873d1d378c1ca},
  {0x857c781c1a729376, 0x4301ebea432971ae},
  {0x85aac367cc487b14, 0xc5c95b8c2154c1b2},
  {0x85d91ec19ec9f694, 0x7f764f86f616f6fb},
  {0x86078a2f23642a9f, 0x3120da439de139d7},
  {0x863605b5ed729562, 0xeafed2c4ef4385a0},
  {0x8664915b923fba03, 0xdb82dc49ee2f4556},
  {0x86932d25a905cc49, 0x93d4f633a0031d8d},
  {0x86c1d919caef5c87, 0xd6437819d2bd2d28},
  {0x86f0953d931803c3, 0x035284bd7953b33a},
  {0x871f61969e8d1010, 0x3a1727c57b52a956},
  {0x874e3e2a8c4e3131, 0x40927decdaa9e1e4},
  {0x877d2afefd4e256c, 0x48c8757fbc915a95},
  {0x87ac28199473669f, 0xa754e5b90e5bed36},
  {0x87db357ff698d791, 0x9048eec50a1328a7},
  {0x880a5337ca8e717b, 0xef21c9dea62e59df},
  {0x88398146b919f1d4, 0x6eb1692fdd53eae0},
  {0x8868bfb26cf78850, 0xc5d881cf94d55e84},
  {0x88980e8092da8527, 0x5df8d76c98c67563},
  {0x88c76db6d96e078c, 0x680de0ec89c7a9c5},
  {0x88f6dd5af155ac6b, 0x75611f8091c09a2a},
  {0x89265d728d2e3d5d, 0xa8d6c671210ae411},
  {0x8955ee03618e5fdc, 0x95d69926b4717b94},
  {0x89858f13250744b1, 0xe1dc2ec095b95cb3},
  {0x89b540a7902557a3, 0xbdc116dc8c41c9a5},
  {0x89e502c65d70ef5e, 0x4bdaaa0c6a152161},
  {0x8a14d575496efd9a, 0x080ca1d92c3680c2},
  {0x8a44b8ba12a1bf7f, 0x46f8e81fe4189469},
  {0x8a74ac9a79896e46, 0xe17c640bb54a0880},
  {0x8aa4b11c40a4f018, 0x21afe3f2bf24c9d2},
  {0x8ad4c6452c728924, 0x06ab9eeab09dfc95},
  {0x8b04ec1b03708cfd, 0xf4532705e672b00c},
  {0x8b3522a38e1e1031, 0xe47705d43464e763},
  {0x8b6569e496fb9a18, 0x2ea09ffbbbe81efc},
  {0x8b95c1e3ea8bd6e6, 0xfbe4628758a53c90},
  {0x8bc62aa757544a01, 0x7c1da4e2191bdbe2},
  {0x8bf6a434adde0084, 0xf1ff1562d3210f95},
  {0x8c272e91c0b64413, 0xab69f3c90d27dbae},
  {0x8c57c9c4646f4ddd, 0xfb85cd1e1282e4be},
  {0x8c8875d26fa0f9e9, 0x4c19df12fedd409f},
  {0x8cb932c1bae97a95, 0x5bb0be2fc1058a5a},
  {0x8cea009820ee0c5f, 0xbe1651f86c25444e},
  {0x8d1adf5b7e5ba9e5, 0xb4c7b4968e41ad36},
  {0x8d4bcf11b1e7c024, 0x74f40094915c93cd},
  {0x8d7ccfc09c50e2f7, 0xf0b496d24ffd47a7},
  {0x8dade16e205f81d8, 0x392ae90ce4e53c46},
  {0x8ddf042022e69cd5, 0x8f395a213f1afcd6},
  {0x8e1037dc8ac479d3, 0x38944c9a0e7a6ca0},
  {0x8e417ca940e35a01, 0x2ef0021f191cf149},
  {0x8e72d28c303a2f94, 0xbf177afedf01427b},
  {0x8ea4398b45cd53c0, 0x2dc0144c8783d4c6},
  {0x8ed5b1ac70af3ce9, 0x77f534ec53e94d22},
  {0x8f073af5a2013520, 0x44feee692437dd30},
  {0x8f38d56cccf410d3, 0x1fae0d8ee8f74e4c},
  {0x8f6a8117e6c8e5c4, 0x0cffb0890e8f2827},
  {0x8f9c3dfce6d1c23c, 0x961214a9ef9505ce},
  {0x8fce0c21c6726481, 0x5b6bed0a147a1e4a},
  {0x8fffeb8c8120f285, 0x479f34dc62febacb},
  {0x9031dc431466b1dc, 0x775814a8494e87e2},
  {0x9063de4b7fe0bfee, 0xecf0189552a47f7e},
  {0x9095f1abc540ca6b, 0x25a59f95591d3369},
  {0x90c81669e84dc7f8, 0xa69f17849d90ba64},
  {0x90fa4c8beee4b12a, 0x97e9494a5eda5b0f},
  {0x912c9417e0f939b2, 0x83a7a9a2021d08b1},
  {0x915eed13c89689d3, 0x4fb5577d69ec8f1c},
  {0x91915785b1dff814, 0x87fd27e5a7b1a1a1},
  {0x91c3d373ab11c336, 0x0fd6d8e0ae5ac9d8},
  {0x91f660e3c481cc64, 0x50bf413204ff988d},
  {0x9228ffdc10a051ac, 0xfcc911ca996308c7},
  {0x925bb062a3f8a8b4, 0x7b2b7f69ab6cc42a},
  {0x928e727d9531f9ac, 0x155bef4f4a408d4e},
  {0x92c14632fd0ffa88, 0xfb2788f0f063dbbd},
  {0x92f42b88f673aa7c, 0x34495863658add37},
  {0x932722859e5c0dab, 0x960179a319a9b98d},
  {0x935a2b2f13e6e92b, 0xd339940e9d924ee7},
  {0x938d458b78517f3b, 0xbdcabf46a1d9fc36},
  {0x93c071a0eef94bc0, 0xcf80bf3ced7215a4},
  {0x93f3af759d5cc105, 0x117e5c88fb0f4e59},
  {0x9426ff0fab1c04b6, 0x78ae781e504b3fed},
  {0x945a607541f9ad27, 0xcdf5563f1cc56448},
  {0x948dd3ac8ddb7ed3, 0x38dd7bfe34302f47},
  {0x94c158bbbccb2a1e, 0x83835cd6f6412f17},
  {0x94f4efa8fef70961, 0x2e8afad12551de54},
  {0x9528987a86b2df2c, 0x6bf28352fadfdddc},
  {0x955c5336887894d5, 0x179cdd2deb188865},
  {0x95901fe33ae8f93f, 0xc477099b719b7793},
  {0x95c3fe86d6cc7fee, 0xf52329c7e55c4221},
  {0x95f7ef2797140053, 0x971bed32a4149d56},
  {0x962bf1cbb8d9755f, 0xd74b2295db70edd2},
  {0x966006797b60bd5c, 0x67161d35c3c2c310},
  {0x96942d3720185a00, 0x48ea9b683a9c22c5},
  {0x96c8660aea9a30cb, 0x3b5ed8db48a6576b},
  {0x96fcb0fb20ac4ba2, 0xd9ff779c3306ab72},
  {0x97310e0e0a4199b2, 0x8aedee223bbfd3a8},
  {0x97657d49f17ab08e, 0x507a2ea91c19d7b1},
  {0x9799feb522a68d98, 0x95ea44f886eb8996},
  {0x97ce9255ec4357ab, 0x0eaab35095b52861},
  {0x980338329eff2102, 0xbf2a6597e2365e6d},
  {0x9837f0518db8a96f, 0x46ad23182e42f6f6},
  {0x986cbab90d8020c5, 0x81677b12d51fdd5a},
  {0x98a1976f7597e995, 0x9a3f3f3fcd09b8c5},
  {0x98d6867b1f755c24, 0xa393b8e1b56a6243},
  {0x990b87e266c189a9, 0xce78e18047c36ef2},
  {0x99409baba959ffcf, 0x57d9079177d959a7},
  {0x9975c1dd47518c77, 0x42f869619cf2439c},
  {0x99aafa7da2f101c3, 0xf8de75651c192bc9},
  {0x99e0459320b7fa64, 0xe43086cb34b5fcaf},
  {0x9a15a324275d9e27, 0x21121faac02ddd63},
  {0x9a4b13371fd166ca, 0x58a6cf77e5beb8a5},
  {0x9a8095d2753be519, 0xdfda249df0d4ece0},
  {0x9ab62afc94ff864a, 0x311a3b1b9d79c6b7},
  {0x9aebd2bbeeb9599a, 0xd8b9afdb484b4af6},
  {0x9b218d16f441d63c, 0xebb5f9347a27e2ec},
  {0x9b575a1419ada17e, 0x20a7609240283ae8},
  {0x9b8d39b9d54e5538, 0xa2a817a2a3cc3f1f},
  {0x9bc32c0e9fb34687, 0xb60824b862e29b00},
  {0x9bf93118f3aa4cc1, 0x46ac2629b8815747},
  {0x9c2f48df4e4088b4, 0x77fd33769e8f18e6},
  {0x9c6573682ec32c2d, 0x4e586cdf686429df},
  {0x9c9bb0ba16c041bd, 0x89f516d2f1ce3583},
  {0x9cd200db8a0774ca, 0xcb406e3ad9773804},
  {0x9d0863d30eaad9e2, 0x18b6b52d59e5cb82},
  {0x9d3ed9a72cffb750, 0xde494cf050e99b0b},
  {0x9d75625e6f9f4e03, 0x7e6a0a80e289f49a},
  {0x9dabfdff6367a2a9, 0x8cdc4dffe30eb47c},
  {0x9de2ac90977c471f, 0xcb74c375d46e90d7},
  {0x9e196e189d472420, 0x00f9145ac79bbaf0},
  {0x9e50429e08794336, 0xc259352fdb74af43},
  {0x9e872a276f0b98ff, 0x46846142638811ba},
  {0x9ebe24bb693fcfa5, 0x5d244064fab63d87},
  {0x9ef5326091a111ad, 0xa0911f09ebb9fdd1},
  {0x9f2c531d8504d503, 0xfb5a90b56ecda982},
  {0x9f6386f8e28ba650, 0x99c84736435e6432},
  {0x9f9acdf94ba1f493, 0x5fbf5e792aca4fec},
  {0x9fd228256400dd05, 0xfb80d520c197dc61},
  {0xa0099583d1aef744, 0xadbe65502bde200c},
  {0xa041161b3d0121bd, 0xdf8b6f4d0484a2c7},
  {0xa078a9f2509b4e68, 0x9eb828c502bb04d8},
  {0xa0b0510fb9714fc2, 0x192dc79edb0fd9a9},
  {0xa0e80b7a26c7a612, 0x2feae64d07bdf30e},
  {0xa11fd9384a344cf7, 0x3a47e99d64571a93},
  {0xa157ba50d79f8939, 0x1233bcfaea74a41f},
  {0xa18faeca8544b6e3, 0x8221ca08667640f1},
  {0xa1c7b6ac0bb317a8, 0x2d6aa364b3de1568},
  {0xa1ffd1fc25cea188, 0x0be9704c0029ada6},
  {0xa23800c190d0cdc4, 0x91a8bfa6c120d445},
  {0xa27043030c496818, 0x9b7a04ef80cfdea8},
  {0xa2a898c75a1f5e39, 0x395ba02d6678c703},
  {0xa2e102153e918f9e, 0x6f99f41381c73d2e},
  {0xa3197ef380379d94, 0x07a0b2255ded7aa6},
  {0xa3520f68e802bb92, 0x897a2c914ecbefa0},
  {0xa38ab37c413e7fe0, 0x770328414d0acf87},
  {0xa3c36b345991b47b, 0xe1e25775199c692a},
  {0xa3fc369800ff284c, 0x755b560cd058ce78},
  {0xa43515ae09e6809e, 0x0d1db4831781e1ef},
  {0xa46e087d49050ae3, 0xf2395572c29a6428},
  {0xa4a70f0c95768ec4, 0xd76a1b661607d701},
  {0xa4e02962c8b6206f, 0xadf5a196eac7b016},
  {0xa5195786be9ef339, 0x6c5e7a37cac3230f},
  {0xa552997f556d2c83, 0xe0392fd7cc0db455},
  {0xa58bef536dbeb6ed, 0xa4780d7681030488},
  {0xa5c55909ea9415cb, 0x558b79ebd28e8997},
  {0xa5fed6a9b15138ea, 0x1cbd7f621710701b},
  {0xa6386839a9be509b, 0xac37e6c841cf937a},
  {0xa6720dc0be08a20b, 0xc52d2157ab991a23},
  {0xa6abc745dac35bdf, 0x61a50f8dc4507b11},
  {0xa6e594cfeee86b1d, 0x9b778d4f06624259},
  {0xa71f7665ebd95062, 0x6a07864ed842c57a},
  {0xa7596c0ec55ff55b, 0x505a3450b5b8623c},
  {0xa79375d171af828e, 0x152f0a63135d9445},
  {0xa7cd93b4e9653569, 0x9ec5b4d5039f72af},
  {0xa807c5c0278936a1, 0x0c087d5dc6f501ac},
  {0xa8420bfa298f70d1, 0x24da4dba32f60bd9},
  {0xa87c6669ef586770, 0x3b5078e84f86ba6b},
  {0xa8b6d5167b320e08, 0x97a96426c110c874},
  {0xa8f15806d1d89fbd, 0x88da1cf4a5ac13aa},
  {0xa92bef41fa77771b, 0x3395e0808475ed17},
  {0xa9669acefea9e631, 0x39bb9342e5d7d949},
  {0xa9a15ab4ea7c0ef8, 0x541e24ec3531fa73},
  {0xa9dc2efacc6bbc02, 0xf8a5dd56bcb17346},
  {0xaa1717a7b5693979, 0x26d192d5f7dddb31},
  {0xaa5214c2b8d82e5f, 0x74a7d10535c88662},
  {0xaa8d2652ec907629, 0x76310121a6533932},
  {0xaac84c5f68defa97, 0x999cb2088ca86d4b},
  {0xab0386ef48868de0, 0x923d2e22820c8895},
  {0xab3ed609a8c0c526, 0x6c8da0d98e54c0d6},
  {0xab7a39b5a93ed337, 0x658023b2759e0079},
  {0xabb5b1fa6c2a639a, 0x9f5a24c30cc4dd97},
  {0xabf13edf162675e8, 0xce6eb508c771633b},
  {0xac2ce06ace503970, 0xf80f6d151b78e788},
  {0xac6896a4be3fe929, 0x5e15b9a1de79764a},
  {0xaca461941209a7ec, 0xb16f87e784dacc7b},
  {0xace0413ff83e5d03, 0xa62373033e27431e},
  {0xad1c35afa1ec90fb, 0x0349c05c6babae91},
  {0xad583eea42a14ac6, 0x4980a8c8f59a2ec4},
  {0xad945cf71068ed2f, 0x0a6b9f2fab05157a},
  {0xadd08fdd43d01491, 0x0bd67b983cca3b70},
  {0xae0cd7a417e474e3, 0x511eaafa9e344eb4},
  {0xae493452ca35b80e, 0x258dc0b4c35101ec},
  {0xae85a5f09ad65c8e, 0x425a0656f0c51a84},
  {0xaec22c84cc5c9465, 0x2b0ae97537a936e8},
  {0xaefec816a3e32456, 0xdb086d61667d7450},
  {0xaf3b78ad690a4374, 0xdf26101ccbb35033},
  {0xaf783e5065f87af6, 0xf602de75bc3b952e},
  {0xafb51906e75b8661, 0x5221c32306e4386a},
  {0xaff208d83c6933f8, 0x98a66fc872755046},
  {0xb02f0dcbb6e04583, 0xb7ac9524371d9a75},
  {0xb06c27e8ab09515b, 0xaf38793732faa994},
  {0xb0a957366fb7a3c9, 0x67c9570984dea5c3},
  {0xb0e69bbc5e4a20b1, 0xb19f53bc5fc923ed},
  {0xb123f581d2ac258f, 0x87d037e96d215d8e},
  {0xb161648e2b566bbc, 0xb24f82e114496bff},
  {0xb19ee8e8c94feb08, 0xe217d72c9cab9711},
  {0xb1dc8299102ebc9f, 0x62ad2cd07d6008cf},
  {0xb21a31a66618fe3b, 0x7c38a6276cd27208},
  {0xb257f61833c5b5ab, 0xa18857d105a105e8},
  {0xb295cff5e47db4a3, 0x8546cb183ee9fed3},
  {0xb2d3bf46e61c7cdd, 0x31c77c67a868b765},
  {0xb311c412a9112489, 0x3ecf14dc798a519c},
  {0xb34fde60a05f3b0e, 0x40c79ecf31d40651},
  {0xb38e0e38419fae17, 0x8cda7939ecc7d67a},
  {0xb3cc53a10501aef3, 0x6d735542c8821c45},
  {0xb40aaea2654b9840, 0xe2b913dcf9938360},
  {0xb4491f43dfdbd3ed, 0x0a92e76e8584fb3f},
  {0xb487a58cf4a9c180, 0x4bd9aeb445c9c1c5},
  {0xb4c6418526469cbb, 0x605f12baecd81262},
  {0xb504f333f9de6484, 0x597d89b3754abe9f},
  {0xb543baa0f738c223, 0xbaedfbacce4a8d45},
  {0xb58297d3a8b9f0d1, 0xc7a964d4e87196bc},
  {0xb5c18ad39b63a594, 0x1ca672d1a2af43aa},
  {0xb60093a85ed5f76b, 0xb54cc007a799fef6},
  {0xb63fb259855047d3, 0x7580f84339abb7b5},
  {0xb67ee6eea3b22b8f, 0x5536de2e611e77f3},
  {0xb6be316f517c53cc, 0x497fd85211e41897},
  {0xb6fd91e328d17791, 0x07165f0ddd541a5a},
  {0xb73d0851c6773d7f, 0xba705afcc3d8d12a},
  {0xb77c94c2c9d725e8, 0xd16c3ca6e9bcae4a},
  {0xb7bc373dd4ff752e, 0xf2b653287a3c7232},
  {0xb7fbefca8ca41e7c, 0x3f0da79f109dffce},
  {0xb83bbe70981faec8, 0xf89966b9bc0fdd03},
  {0xb87ba337a1743833, 0xac89a8b54cbd898d},
  {0xb8bb9e27554c3daa, 0xfb4832603b734476},
  {0xb8fbaf4762fb9ee9, 0x1b879778566b65a2},
  {0xb93bd69f7c8084c1, 0x3488f7d19ae34dfc},
  {0xb97c143756844dbe, 0xabfa653a71b9dc81},
  {0xb9bc6816a85c7b16, 0x83d9d7ff13e1be2b},
  {0xb9fcd2452c0b9dea, 0xe4d27345588c1571},
  {0xba3d52ca9e4244e0, 0xf193b93cc9b215db},
  {0xba7de9aebe5fea08, 0xffac314dc38da102},
  {0xbabe96f94e73e119, 0x527ae80ec88a4d6a},
  {0xbaff5ab2133e45fb, 0x74d519d24593838c},
  {0xbb4034e0d430ebac, 0x4e074519f31d13e2},
  {0xbb81258d5b704b6f, 0x0ee2d228feff0a32},
  {0xbbc22cbf75d47453, 0x1393704c6bca9aa8},
  {0xbc034a7ef2e9fb0c, 0xd7014042c595d95f},
  {0xbc447ed3a4f2ea22, 0x148edd72a4c19e50},
  {0xbc85c9c560e7b269, 0x350c555ba7bde9df},
  {0xbcc72b5bfe781bdc, 0x23c21de0c8851c06},
  {0xbd08a39f580c36be, 0xa8811fb66d0faf7a},
  {0xbd4a32974ac54d18, 0x63aef2637f6df1e8},
  {0xbd8bd84bb67ed482, 0x894f72e46efb3f23},
  {0xbdcd94c47dcf6049, 0x7816ed1a6d216dfa},
  {0xbe0f6809860993e2, 0x499a22c9bab1596e},
  {0xbe515222b73d15b4, 0x78bb9100a4a7fbf0},
  {0xbe935317fc378237, 0xbb7f6e57167312d1},
  {0xbed56af142855f66, 0x2d79f98da2fceafe},
  {0xbf1799b67a731082, 0xe815d0abcbf0b851},
  {0xbf59df6f970dca35, 0x25fa2cd9572f724b},
  {0xbf9c3c248e2486f8, 0x0ee306cee52467c3},
  {0xbfdeafdd5848fbdf, 0x494752dfefd077bd},
  {0xc0213aa1f0d08db0, 0x6f33b24d1aa75383},
  {0xc063dc7a55d54651, 0x83ca29c27fd40020},
  {0xc0a6956e8836ca8c, 0x86e1a2a3a9ae34a7},
  {0xc0e965868b9b5028, 0x444a360f610b230d},
  {0xc12c4cca66709456, 0x7c457d59a50087b5},
  {0xc16f4b4221ecd277, 0x82cc641b39746437},
  {0xc1b260f5ca0fbb33, 0x73463be57aa79440},
  {0xc1f58ded6da36be9, 0x165f1927c873d2a3},
  {0xc238d2311e3d6672, 0x97b5cbe3204a9b88},
  {0xc27c2dc8f03f8940, 0x292415699da310a1},
  {0xc2bfa0bcfad907c8, 0xb16e0e9bd260d2c7},
  {0xc3032b1558076350, 0xa43007de7931c92b},
  {0xc346ccda24976407, 0x20ec856128b83a42},
  {0xc38a861380261279, 0x77265743a5cad413},
  {0xc3ce56c98d21b15d, 0x2d7d2db47bcd0d31},
  {0xc4123f0470cab7b0, 0xa9cd6d49db35ec1c},
  {0xc4563ecc5334cb32, 0x985e6f96a74eb094},
  {0xc49a56295f47bb30, 0x3034c75a54f9d25d},
  {0xc4de8523c2c07baa, 0x72a88ea405500139},
  {0xc522cbc3ae3220d2, 0x846a37d960e61e66},
  {0xc5672a115506dadd, 0x3e2ad0c964dd9f37},
  {0xc5aba014ed80f22e, 0x132720cbd328eb2d},
  {0xc5f02dd6b0bbc3d9, 0x6bdf88688dcf2779},
  {0xc634d35edaacbe7e, 0x93510a2014064687},
  {0xc67990b5aa245f79, 0x550e68b0e2aec255},
  {0xc6be65e360cf306b, 0x6aa2cf9de389cf2c},
  {0xc70352f04336c51d, 0xd6b206c9a348e8b1},
  {0xc74857e498c2b9ba, 0x4c54c1b1faa48631},
  {0xc78d74c8abb9b15c, 0xc13a2e3976c0277e},
  {0xc7d2a9a4c94254fd, 0x49227df85e750cf0},
  {0xc817f681416452b2, 0x5950bfc7fa4cd576},
  {0xc85d5b6667095d4b, 0x929cfda10a14e746},
  {0xc8a2d85c8ffe2c45, 0x30da34fb5b8700e1},
  {0xc8e86d6c14f37c14, 0x3e4e65a1887fe60f},
  {0xc92e1a9d517f0ecb, 0xaa059c6248097ed9},
  {0xc973dff8a41cad1a, 0x5fd38c31bbf22a2d},
  {0xc9b9bd866e2f27a2, 0x80e1f92a0511697e},
  {0xc9ffb34f140158a9, 0xdbb4ed6c736e3070},
  {0xca45c15afcc72623, 0xc298682d266ad65f},
  {0xca8be7b2929e8414, 0x5f75f3332d85dd2a},
  {0xcad2265e4290774d, 0xa41b4ad07e37be3f},
  {0xcb187d667c921885, 0xf60607c8a9817428},
  {0xcb5eecd3b38597c8, 0xb4d301cc6ed4e242},
  {0xcba574ae5d3b4040, 0xba7aec1c6589b568},
  {0xcbec14fef2727c5c, 0xf4907c8f45ebf6dd},
  {0xcc32cdcdeedada4f, 0x35bf3fa22b6d7ce5},
  {0xcc799f23d11510e5, 0x5ed51263c7641a28},
  {0xccc089091ab404bc, 0xfeab14f8343abbd9},
  {0xcd078b86503dcdd1, 0x884dc62339bdf58d},
  {0xcd4ea6a3f92cbd65, 0x3eced9bbaa52e682},
  {0xcd95da6a9ff06444, 0xf63641255d03ecfd},
  {0xcddd26e2d1ee9966, 0xc912c5f17867476e},
  {0xce248c151f8480e3, 0xe235838f95f2c6ed},
  {0xce6c0a0a1c07934d, 0x7a2e7d8f0c43a247},
  {0xceb3a0ca5dc6a55d, 0x282b844fb99d5cc9},
  {0xcefb505e7e0af000, 0xa5e5922e473e49c0},
  {0xcf4318cf191918c1, 0x2653c7326370087d},
  {0xcf8afa24ce323a86, 0x5ee6290f2d2feb11},
  {0xcfd2f4683f94eeb5, 0x631550e053253c3a},
  {0xd01b07a2127e56ab, 0x721f377a8b05bbca},
  {0xd06333daef2b2594, 0xd6d45c6559a4d502},
  {0xd0ab791b80d8aa9f, 0xf96392a7fa4f0d54},
  {0xd0f3d76c75c5db8c, 0xc31dd17ce1cdbf98},
  {0xd13c4ed67f345f98, 0x74367dc0330221d1},
  {0xd184df6251699ac6, 0x0b8fbb86d56aa3fd},
  {0xd1cd8918a3afb983, 0x60ad75bf0e89ff23},
  {0xd2164c023056bcab, 0x0ff4ec09dbf148b1},
  {0xd25f2827b4b585e3, 0x5969bd272afa1d21},
  {0xd2a81d91f12ae45a, 0x12248e57c3de4028},
  {0xd2f12c49a91ea1dd, 0xc8ca9dffa718969e},
  {0xd33a5457a3029054, 0x3d58c19c0d98dc35},
  {0xd38395c4a853978e, 0x4c9f84ca8e87e0ca},
  {0xd3ccf099859ac379, 0x6fd958ac78d4c3cb},
  {0xd41664df0a6e52ae, 0xf0cf00638cab6f05},
  {0xd45ff29e0972c560, 0xf309a8bd4ae80f87},
  {0xd4a999df585beca5, 0x729d5e6160b0eb6f},
  {0xd4f35aabcfedfa1f, 0x5921deffa6262c5b},
  {0xd53d350c4bfe9005, 0xc97b0f0c1394aef8},
  {0xd5872909ab75d189, 0xc31dae94544ca179},
  {0xd5d136acd04f739a, 0x3d883ca4951e38d5},
  {0xd61b5dfe9f9bce06, 0xdcb3518932fe39f2},
  {0xd6659f080180ed01, 0x5f481502615a8924},
  {0xd6aff9d1e13ba2fd, 0xe776d6371c9672d5},
  {0xd6fa6e652d209af2, 0x3f532fdf21da2137},
  {0xd744fccad69d6af4, 0x39a68bb9902d3fde},
  {0xd78fa50bd239a737, 0x503544f8a6883174},
  {0xd7da67311797f569, 0xa07e19d426692969},
  {0xd8254343a1772070, 0x680710f49a4c7b21},
  {0xd870394c6db32c84, 0x21566fe37b65072f},
  {0xd8bb49547d466bac, 0x62c1dc2052d08b96},
  {0xd9067364d44a929b, 0xa04940ead973be13},
  {0xd951b78679f9cdea, 0xf1be983f2855fc63},
  {0xd99d15c278afd7b5, 0xfe873deca3e12bac},
  {0xd9e88e21ddeb0d97, 0x304f001bd1780bc4},
  {0xda3420adba4d8704, 0x4e10b1041b7ec1ac},
  {0xda7fcd6f219e2c0b, 0xa0e392020fccc7d7},
  {0xdacb946f2ac9cc71, 0xc40888b2439e38b9},
  {0xdb1775b6efe43730, 0x41bdab2e2309716b},
  {0xdb63714f8e295255, 0x1e6a5107edc5e87c},
  {0xdbaf874225fe3343, 0x73c17b2b65362bfb},
  {0xdbfbb797daf23755, 0x3d840d5a9e29aa64},
  {0xdc480259d3c01cde, 0x7998009b6a27bdbe},
  {0xdc9467913a4f1c91, 0xbd35669347454448},
  {0xdce0e7473bb40346, 0x60f5ca8721fe41b7},
  {0xdd2d818508324c20, 0x659e357ada3f94b9},
  {0xdd7a3653d33d3b1a, 0x3387d7c3d42898c0},
  {0xddc705bcd378f7f0, 0x56971b4b4efd6e4b},
  {0xde13efc942bba96f, 0x58bca6ba32b1a2a3},
  {0xde60f4825e0e9123, 0xdd07a2d9e8466859},
  {0xdeae13f165af276d, 0x1d5c609e0d5363f2},
  {0xdefb4e1f9d1037f1, 0xecee4f8ad256c9ab},
  {0xdf48a3164adafe78, 0x61a809850138920e},
  {0xdf9612deb8f04420, 0x46b8128c71a24fd0},
  {0xdfe39d8234697d00, 0x7a84c8717fc54ff2},
  {0xe031430a0d99e627, 0x5a55e0435cbd2054},
  {0xe07f037f980fa3fe, 0x5e0db5013345e3ab},
  {0xe0ccdeec2a94e111, 0x065895048dd333ca},
  {0xe11ad5591f30ed37, 0x3fc429a99a8bd4f3},
  {0xe168e6cfd3295d23, 0x5d3d06eb451d4a1e},
  {0xe1b71359a7032a53, 0xcc7c66ff1514d091},
  {0xe2055afffe83d368, 0xa6fc1078c14529b3},
  {0xe253bdcc40b27cdd, 0x42126420e60d3772},
  {0xe2a23bc7d7d91225, 0xe0e49276b5e5d8d4},
  {0xe2f0d4fc31856731, 0xaae8ffcb42c8a260},
  {0xe33f8972be8a5a51, 0x09bfe90795980eed},
  {0xe38e5934f300f680, 0x91346a7ea107e9a8},
  {0xe3dd444c46499618, 0x94441daaaa6db8cf},
  {0xe42c4ac2330d05e1, 0x8a179a6477b13393},
  {0xe47b6ca0373da88d, 0x65e24402e2216edb},
  {0xe4caa9efd4189a96, 0x04abeae4ce928257},
  {0xe51a02ba8e26d680, 0xd412ef2f70b028a4},
  {0xe5697709ed3e5987, 0xd521ba089f3ccf98},
  {0xe5b906e77c8348a8, 0x1e5e8f4a4edbb0ed},
  {0xe608b25cca691616, 0x0048ea9a7f6386e4},
  {0xe658797368b3a716, 0xef83cffb7b6bc085},
  {0xe6a85c34ec787a41, 0x57f8b14cb22f3b3c},
  {0xe6f85aaaee1fce22, 0x7c4ac7d628df28b0},
  {0xe74874df0965c84a, 0x84ff02d8fa7aefa9},
  {0xe798aadadd5b9cbe, 0xe2c8f240151d1780},
  {0xe7e8fca80c68b5d3, 0x27795eeed2d2ee78},
  {0xe8396a503c4bdc68, 0x791790d0ac70c7de},
  {0xe889f3dd161c6093, 0xc2ba95b790d6a3b1},
  {0xe8da9958464b42aa, 0xc6c43346ddb3498d},
  {0xe92b5acb7ca45cb8, 0x362b89a10b7c42db},
  {0xe97c38406c4f8c56, 0xf091cc4f51012da6},
  {0xe9cd31c0cbd1dcf4, 0x90e7dae65035e18c},
  {0xea1e4756550eb27b, 0x6a77eb42c28a105f},
  {0xea6f790ac548f464, 0x1a32e3de94ebcb5d},
  {0xeac0c6e7dd24392e, 0xd02d75b3706e54fb},
  {0xeb1230f760a5f244, 0x75457a64cb0e1460},
  {0xeb63b7431736983f, 0xd0f49502cb40362e},
  {0xebb559d4cba2d79e, 0xd36191a208803b0f},
  {0xec0718b64c1cbddc, 0x27ce824402fc25f6},
  {0xec58f3f16a3ce6f1, 0x338e1e228d7b1e53},
  {0xecaaeb8ffb03ab40, 0xa5b7735ed7c986e3},
  {0xecfcff9bd6da4de9, 0xbbdb8a5ccf05acf0},
  {0xed4f301ed9942b84, 0x600d2db6a64bfb12},
  {0xeda17d22e26fe946, 0x4497a1b41031a3ac},
  {0xedf3e6b1d418a491, 0x21cdb28e8377be38},
  {0xee466cd594a722ea, 0x3a672189572bdf39},
  {0xee990f980da3025b, 0x4aef1e031851c991},
  {0xeeebcf032c03ea3d, 0x08d32126ba062682},
  {0xef3eab20e032bc6b, 0x55ae30c8ae253e7f},
  {0xef91a3fb1e0ac6e3, 0x4b79404715c285c5},
  {0xefe4b99bdcdaf5cb, 0x46561cf6948db913},
  {0xf037ec0d176705e5, 0x10b70ec06f8ee98d},
  {0xf08b3b58cbe8b76a, 0x56b2151c05e270c6},
  {0xf0dea788fc110153, 0x855b6c7ee94e574c},
  {0xf13230a7ad094509, 0x3b0fd0bd6d3233f4},
  {0xf185d6bee7748280, 0x6da3bda2f57f044d},
  {0xf1d999d8b7708cc1, 0x6b79c0472eac5c37},
  {0xf22d79ff2c973ed9, 0xdc8ec1552d226fa5},
  {0xf281773c59ffb139, 0xe8980a9cc8f47a4b},
  {0xf2d5919a563f6f7c, 0xa75ba8deed3d5751},
  {0xf329c9233b6bae9c, 0x0078add48cb237c0},
  {0xf37e1de1271a8390, 0x1fe1bdf70b500ef2},
  {0xf3d28fde3a641a5a, 0xa4594191bc33ac54},
  {0xf4271f2499e3ed7d, 0xad4b8120200858de},
  {0xf47bcbbe6db9fdde, 0xed6fe9f569e4c1ac},
  {0xf4d095b5e18c0b16, 0xe7a7b1a1045390ea},
  {0xf5257d152486cc2c, 0x7b9d0c7aed980fc3},
  {0xf57a81e6695f28bc, 0xe7b32e3b587da0de},
  {0xf5cfa433e6537290, 0x65e4527c9e33781e},
  {0xf624e407d52c9f9b, 0x89381686c6700be0},
  {0xf67a416c733f846d, 0x81897dca4e77a310},
  {0xf6cfbc6c016e0f0b, 0x6b610efdf7508521},
  {0xf7255510c4288238, 0xd1b490ead1a26392},
  {0xf77b0b65036eb12d, 0x876b0b940d35ccd0},
  {0xf7d0df730ad13bb8, 0xfe90d496d60fb6eb},
  {0xf826d1452972cad3, 0x4334945b55943530},
  {0xf87ce0e5b2094d9b, 0xbff35cfc575603f7},
  {0xf8d30e5efadf36c5, 0xf2471ba8ac2ece08},
  {0xf92959bb5dd4ba74, 0x34b7e1b1c86a6357},
  {0xf97fc30538610c80, 0xc51dbb7fd93ea570},
  {0xf9d64a46eb939f35, 0x2d2e093e4110a051},
  {0xfa2cef8adc156270, 0x339c8f45a8480dce},
  {0xfa83b2db722a033a, 0x7c25bb14315d7fcd},
  {0xfada944319b12bc9, 0xfce4e50a7aa2287d},
  {0xfb3193cc4227c3f4, 0x6f66a72687c5c9a9},
  {0xfb88b1815ea93210, 0xe3f4b59609b09d6d},
  {0xfbdfed6ce5f09c48, 0x9da5ff395ecae2e7},
  {0xfc374799525a2a57, 0x5dcb3a11aab71fe4},
  {0xfc8ec01121e447bb, 0x455d621825da76ce},
  {0xfce656ded630e654, 0x73211824de618a41},
  {0xfd3e0c0cf486c174, 0x853f3a5931e0ee03},
  {0xfd95dfa605d2a15e, 0x25207ff7e4eda67b},
  {0xfdedd1b496a89f34, 0xc46757b38a53619b},
  {0xfe45e2433745695c, 0xb1f0c14583b0e5e3},
  {0xfe9e115c7b8f884b, 0xadd25995e79d2f09},
  {0xfef65f0afb18a3ca, 0x235953e0a4f60a8a},
  {0xff4ecb59511ec8a5, 0x301ba217ef18dd7c},
  {0xffa756521c8daed1, 0x9f3a1b48fb94c589},
};

// ln2/512 * 2^189 rounded, in 64-bit words from the top.
constexpr std::uint64_t LN2_512[3] = {0x000b17217f7d1cf7, 0x9abc9e3b39803f2f, 0x6af40f343267298b};

// This product only picks the table step kN. The remainder r is computed afresh from x and the
// 192-bit LN2_512, so the rounding of this constant does not reach the result. At worst, an
// argument almost halfway between two steps takes the neighbouring one. That leaves |r| a hair
// over half a step (ln2/1024, about 2^-10.53), still under the 2^-10.4 the error bounds assume.
constexpr double INVL = 0x1.71547652b82fep+9;  // 512/ln2, as the fast path
// 1.5*2^52. A sum of this and a value below 2^51 in magnitude, of either sign, lies between 2^52
// and 2^53, where doubles are 1 apart, so the addition itself rounds the value to the nearest
// integer. The factor 1.5 is what leaves room for negative values.
constexpr double SHIFT = 0x1.8p52;

// 2^125/n! rounded.
constexpr i128 inv_factorial(int n) {
  // Builds n! exactly; the largest asked for is 9! = 362880.
  u128 f = 1;
  for (int i = 2; i <= n; ++i) f *= static_cast<unsigned>(i);
  // Adding half the divisor first turns the truncating division into rounding to nearest. For n =
  // 3 this is (2^125 + 3)/6. The largest quotient, 2^125 for n = 1, stays below 2^127, so the cast
  // to the signed type keeps its value.
  return static_cast<i128>(((static_cast<u128>(1) << 125) + f / 2) / f);
}

// Indexed by n itself: entry n holds 2^125/n!, and entry 0 stays zero and is not read. The table
// is computed at compile time, so no initialisation order is involved.
constexpr auto INVFACTORIALS = [] {
  std::array<i128, 10> c{};
  for (int n = 1; n <= 9; ++n) c[n] = inv_factorial(n);
  return c;
}();

// r*Q(r) * 2^s from R = r * 2^s.
i128 expm1Part(i128 R, int s) {
  // Horner's scheme from the highest term down. p holds a partial sum of Q scaled by 2^125
  // throughout, whatever the scale s of R is.
  i128 p = INVFACTORIALS[9];
  // R*p carries the scale 2^(s+125), and the shift by s brings it back to 2^125 so that the
  // coefficient can be added. The first pass gives 1/8! + r/9!, the next 1/7! + r/8! + r^2/9!, and
  // the last, for n = 1, gives Q(r) = 1 + r/2 + r^2/6 + ... + r^8/9!.
  for (int n = 8; n >= 1; --n) p = INVFACTORIALS[n] + mul_shift(R, p, s);
  // This shift is 125, not s: it removes the scale of p and keeps that of R. A small r thus keeps
  // its relative precision in the result, which near_one depends on.
  return mul_shift(R, p, 125);
}

// n rounded to nearest after dropping its lowest `shift` bits (0 < shift < 128);
// no tie can occur.
u128 round_shift(u128 n, int shift) { return (n >> shift) + ((n >> (shift - 1)) & 1); }

// Number of bits up to and including the highest set one: 2^126 gives 127, and zero gives 0. The
// zeros are counted on 64-bit halves, the high one first.
int bit_length(u128 n) {
  const auto hi = static_cast<std::uint64_t>(n >> 64);
  return hi != 0 ? 128 - std::countl_zero(hi) : 64 - std::countl_zero(static_cast<std::uint64_t>(n));
}

// W * 2^(k - 126) rounded once to a double, subnormal results at their own
// precision.
double round_scaled(u128 W, int k) {
  // W stands for a factor between about 0.9993 and 2 at scale 2^126, so its leading bit is
  // normally bit 126. It is bit 125 when j = 0 and r is negative, that is, when exp(x) lies just
  // below a power of two. Measuring the bit instead of assuming 126 keeps full precision in that
  // case.
  const int lead = bit_length(W) - 1;
  // Keeps 53 significant bits, the precision of a normal double: 74 bits are dropped when the lead
  // is 126, and 73 when it is 125.
  int shift = lead - 52;
  // One unit of n is worth 2^(shift + k - 126) and must not be finer than 2^-1074, which gives the
  // lower limit -948 - k. For k = -1060 that is 112, so a W with leading bit 126 keeps 15 bits
  // instead of 53. Applying the limit before rounding is what makes this a single rounding; going
  // to 53 bits first and then to the subnormal grid could round twice.
  if (-948 - k > shift) shift = -948 - k;  // the grid of 2^-1074
  u128 n;
  // round_shift must not see a shift of 128, since shifting a 128-bit integer by its full width is
  // undefined. Shift 127 still works and decides between 0 and the smallest subnormal: for k =
  // -1075, a W of at least 2^126 has bit 126 set and gives n = 1, hence 2^-1074, while a W just
  // below 2^126 gives 0.
  if (shift < 128)
    n = round_shift(W, shift);
  else  // below half the smallest subnormal but for W > 2^127 at shift 128
    n = (shift == 128 && W > (static_cast<u128>(1) << 127)) ? 1 : 0;
  // n is at most 2^53, so the conversion to double is exact, even when rounding up carries from
  // 2^53 - 1 to 2^53; ldexp then simply lands on the next power of two. The scaling is exact as
  // well, because the exponent is never below -1074, and a value past the largest double becomes
  // +inf.
  return std::ldexp(static_cast<double>(n), shift + k - 126);
}

// exp(x) for kN == 0.
double near_one(double x) {
  // The doubles just below 1 are 2^-53 apart, so the midpoint next to 1 is 1 - 2^-54, and
  // exp(-2^-54) = 1 - 2^-54 + 2^-109 - ... lies just on the side of 1. Above 1 the midpoint is
  // twice as far away. The test also takes out zero and subnormal arguments, which have no
  // implicit leading bit, and keeps the shifts below in range: for |x| < 2^-60, s - 52 would reach
  // 128.
  if (std::fabs(x) <= 0x1p-54) return 1.0;
  const auto bits = std::bit_cast<std::uint64_t>(x);
  // After the test above, and with kN == 0, e runs from -54 to -11.
  const int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023;  // x is normal here
  // A scale that follows the size of x: s runs from 130 for the largest arguments to 173 for the
  // smallest. The final shifts s - 52 and s - 53 therefore stay between 77 and 121, inside what
  // round_shift accepts.
  const int s = 119 - e;
  // The 52 stored fraction bits with the implicit leading one put back, so 2^52 <= mx < 2^53 and
  // |x| = mx * 2^(e - 52).
  const i128 mx = static_cast<i128>((bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52));
  // The exponent cancels: |x| * 2^s = mx * 2^(e - 52 + 119 - e) = mx * 2^67, the same shift for
  // every x. For x = 2^-11, s is 130 and R is 2^119. |R| stays below 2^120, clear of the sign bit.
  const i128 R = x < 0 ? -(mx << 67) : mx << 67;  // x * 2^s
  // exp(x) - 1 at scale 2^s, with the sign of x. It is rounded on its own and only then joined to
  // 1, so that the tiny terms deciding a near-midpoint case survive. For x = 2^-53, s is 172 and V
  // is about 2^119 + 2^65. Dropping 120 bits leaves 0, the highest dropped bit adds 1, and the
  // result is 1 + 2^-52. That is right, as exp(x) lies about 2^-107 above the midpoint 1 + 2^-53.
  const i128 V = expm1Part(R, s);
  // 1 + V*2^-s: above 1 the grid is 2^-52, below it 2^-53.
  if (V >= 0) return 1.0 + std::ldexp(static_cast<double>(round_shift(static_cast<u128>(V), s - 52)), -52);
  // The magnitude is rounded to a multiple of 2^-53, the spacing of doubles just below 1, so the
  // subtraction from 1 is exact and does not round a second time. For x = -2^-53, -V is slightly
  // below 2^119 and 119 bits are dropped; bit 118 is set, so the count is 1 and the result is 1 -
  // 2^-53.
  return 1.0 - std::ldexp(static_cast<double>(round_shift(static_cast<u128>(-V), s - 53)), -53);
}

}  // namespace

// Works from x alone and repeats the reduction in integers, taking nothing over from the fast
// path. x must be finite and of a size for which exp(x) is not far outside the double range, as it
// is in the calls from cr_exp and edge_exp; the conversion of kN and the bounds on the shifts rely
// on it. The steps are: choose kN, form r as a difference of two fixed-point numbers, take
// expm1Part(r), multiply by the table value, and round once.
double accurate_exp(double x) {
  // The low bits of t now hold the integer nearest to x*512/ln2.
  const double t = x * INVL + SHIFT;
  // Subtracting SHIFT is exact and recovers that integer as a double. The two steps must be
  // evaluated as written: were t - SHIFT simplified to x*INVL, the cast would truncate instead of
  // round. For x = 1 the product is about 738.66 and kN is 739.
  const auto kN = static_cast<std::int64_t>(t - SHIFT);
  // The general path has a fixed absolute grid of 2^-125, too coarse for results extremely close
  // to 1, and its shift of mx would turn negative for |x| < 2^-73. Both are avoided by treating
  // the step around zero separately.
  if (kN == 0) return near_one(x);
  // With two's complement the mask gives a remainder from 0 to 511 for negative kN too, matching
  // the floor below, so that kN = 512*k + j holds for both signs. For x = 1, 739 splits into k =
  // 1, j = 227; for x = -1, -739 splits into k = -2, j = 285. A remainder taken with % would be
  // negative there and could not index the table.
  const int j = static_cast<int>(kN & 511);
  const int k = static_cast<int>(kN >> 9);  // floor(kN / 512)

  // |x| * 2^125 mod 2^128: |x| = mx * 2^(ex - 1075), ex - 1075 + 125 in [62, 82].
  const auto bits = std::bit_cast<std::uint64_t>(x);
  // The biased exponent with the sign bit masked off. Since |x| > 2^-11 here, it is at least 1012,
  // which makes the shift of mx at least 62.
  const int ex = static_cast<int>((bits >> 52) & 0x7ff);
  const u128 mx = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  // No bit is lost at the low end, so X is exact. At the top, whole multiples of 8 fall away,
  // because 2^128 units are 8 at this scale. For x = 700, X is 700*2^125 modulo 2^128, which is
  // 4*2^125.
  const u128 X = mx << (ex - 1075 + 125);
  // |kN| * ln2/512 * 2^125 mod 2^128: the product with the 192-bit constant
  // modulo 2^192, its lowest 64 bits dropped.
  const auto a = static_cast<std::uint64_t>(kN < 0 ? -kN : kN);
  // Schoolbook multiplication by 64-bit words, lowest word first. a is below 2^20, so each partial
  // product is below 2^84 and the sums that follow cannot overflow 128 bits.
  const u128 p0 = static_cast<u128>(a) * LN2_512[2];
  const u128 p1 = static_cast<u128>(a) * LN2_512[1];
  const u128 p2 = static_cast<u128>(a) * LN2_512[0];
  // Second word of the product: the high part of p0 plus the low half of p1. The sum can pass
  // 2^64, and the excess is the carry taken up in m2. The low half of p0 is the word that gets
  // dropped, which takes the scale from 2^189 to 2^125.
  const u128 m1 = (p0 >> 64) + static_cast<std::uint64_t>(p1);
  const u128 m2 = (p1 >> 64) + p2 + (m1 >> 64);
  // Taking only the low half of m2 discards the same multiples of 8 that the shift discarded from
  // X. Both numbers have to be reduced by the same modulus for their difference to mean anything.
  const u128 K = join(static_cast<std::uint64_t>(m2), static_cast<std::uint64_t>(m1));
  // The unsigned subtraction wraps, and reading the outcome as signed gives the true small
  // difference, even if X and K lie on different sides of a multiple of 8. For x = 8, X is 0 and K
  // is about 7.99962*2^125; the difference modulo 2^128 is about 0.00038*2^125, which is r.
  const auto R = static_cast<i128>(X - K);  // |r| * 2^125, up to the sign of x
  // R was formed from |x| and |kN|. kN has the sign of x, so for a negative x the real remainder
  // is -R.
  const i128 V = expm1Part(x < 0 ? -R : R, 125);

  // T lies in [2^127, 2^128) with its top bit set, so it fits only the unsigned type.
  const u128 T = join(EXP2WIDE[j][0], EXP2WIDE[j][1]);
  // For that reason the product is formed from the magnitude of V, and the sign is put back in the
  // next step. The shift by 127 removes the scale of T, leaving T*|r*Q(r)| at scale 2^125.
  const u128 TV = mul_shift(T, static_cast<u128>(V < 0 ? -V : V), 127);
  // Both terms are brought to scale 2^126, T by halving and TV by doubling, which leaves headroom
  // for the sum. A negative V makes the second term wrap, and the addition wraps back to the
  // proper positive value, since the correction is far smaller than T/2.
  const u128 W = (T >> 1) + (V < 0 ? -(2 * TV) : 2 * TV);  // modulo 2^128: W > 0
  // The factor 2^k enters only here, together with the rounding, so that subnormal results are
  // rounded on their own grid straight from the 128-bit W.
  return round_scaled(W, k);
}

}  // namespace crmath
