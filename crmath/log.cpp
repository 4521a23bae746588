// The correctly rounded natural logarithm: an accurate evaluation with a
// relative error below 2^-123, rounded once.
//
// Method. x = 2^e * m with m in [1, 2) (subnormal x normalised first), and
// bucket i = the 8 bits of m after its leading one. Each bucket has a short
// c (12 fractional bits) near 1/m, and from bucket 106 on (m >= 1.414) near
// 2/m, taking m/2 and e + 1 instead, so that m' = m or m/2 lies in [0.707,
// 1.414) and |log m'| <= 0.3466. Then
//   log x = e'*ln2 + T + log(1 + z),  T = -log c,  z = m'*c - 1,
// z exact as an integer (m has 53 bits, c 13), |z| < 2^-8. Buckets 0 and 255
// have c = 1 and T = 0, so that near 1 log x = log(1 + z) with z = x - 1:
// the result keeps its relative accuracy however close x is to 1.
//
// Arithmetic. Wide numbers with a 128-bit significand, a sign and an
// exponent; a product or a sum is truncated to 128 bits, a relative error
// below 2^-127 of the result (of the sum of the magnitudes, for a sum of
// different signs). ln2, T (crmath/make_tables.py log) and the
// coefficients 1/n are rounded to 128 bits: 2^-128.
//
// Error, relative:
//   log(1 + z) = z * P(-z), P(v) = sum over n = 0..15 of v^n/(n+1), by
//     Horner: the remainder |z|^16/17 < 2^-132; the last multiplication and
//     the last addition 2^-127 each; the steps before, damped by |z| <
//     2^-8, and the rounded coefficients: 2^-133. In all < 2^-125.9;
//   e'*ln2: 2^-128 + 2^-127 (e' is exact);
//   so each of the three terms is off by < 2^-125.9 of itself, and the two
//     additions add 2^-127 each of the sum of the magnitudes S.
// S is at most 3.02 times |log x|: for e' = 0, |T| + |log(1 + z)| <= 2.02
// |log m'| (the generator checks the buckets), and for e' != 0, |log x| >=
// ln2 - 0.3466 = 0.3466 while S <= |e'| ln2 + 0.3505. Hence
//   |error| < 3.02 * (2^-125.9 + 2 * 2^-127) |log x| < 2^-123 |log x|.
// The published searches for the hardest cases of binary64 log find no exact
// result closer to a midpoint than about 2^-116 relatively, and log x is
// never exactly on one (it is transcendental for x != 1), so the rounding of
// the accurate value is the correctly rounded logarithm. Results are never
// subnormal: |log x| >= 2^-53 for x != 1.

#include "strict_fp.h"  // first: the contract covers all that follows

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "crmath.h"
#include "wide.h"

namespace crmath {
namespace {

// (-1)^neg * m * 2^(e - 127), m in [2^127, 2^128), or m = 0 for zero.
struct Wide {
  u128 m;
  int e;
  bool neg;
};

struct WideEntry {
  std::uint64_t hi;
  std::uint64_t lo;
  int e;
  bool neg;
  Wide wide() const { return {join(hi, lo), e, neg}; }
};

struct Bucket {
  std::uint64_t c;  // c * 2^12
  WideEntry T;      // -log c
};

// (crmath/make_tables.py log)
constexpr Bucket LOGTAB[256] = {
  {4096, {0, 0, 0, false}},
  {4072, {0xc09090a2c35aa070, 0x52e7e4dde874dace, -8, false}},
  {4056, {0xa0c94fcb41977c75, 0x5d013687bbab5b4f, -7, false}},
  {4041, {0xdd7d8b5ba48cd860, 0x1df54beda5a8731c, -7, false}},
  {4025, {0x8f3ec058fdfa0882, 0x0d0d7b3361717409, -6, false}},
  {4010, {0xadd4d2ecd601cbb8, 0x4e08d78abae4a51c, -6, false}},
  {3995, {0xcc883db1dc0f0984, 0x6d971733d210b01c, -6, false}},
  {3979, {0xed68365013417be5, 0x62a47eb07e268c4a, -6, false}},
  {3964, {0x862c7d0cefd54c5d, 0x4e9d0dda1f532a5d, -5, false}},
  {3949, {0x95b3e2b8d14e9465, 0x8aeb3b4b5f028007, -5, false}},
  {3935, {0xa43fe75c59376d9d, 0x624c0a743399a3c4, -5, false}},
  {3920, {0xb3e4a796a5dac208, 0x27cca0bcc06c2f92, -5, false}},
  {3905, {0xc398c25e04ac8fa4, 0x4746c48d80dda276, -5, false}},
  {3891, {0xd24ed0469ffd1cfd, 0x0480173fbfaa8bcf, -5, false}},
  {3876, {0xe220f037b954f1f4, 0x9850d154ac982132, -5, false}},
  {3862, {0xf0f3389b036834f2, 0xdec5076b00c9de67, -5, false}},
  {3848, {0xffd3488d5c980464, 0xc1c0d47a226c8afe, -5, false}},
  {3834, {0x87609ce2ed30048f, 0xca9d7ae64b3c9d83, -4, false}},
  {3820, {0x8ede9321e8c85926, 0xcbbe249fc07ea79d, -4, false}},
  {3806, {0x96639427f2f8e2f4, 0x32cca89f0f104dae, -4, false}},
  {3792, {0x9defad3e8f73217a, 0x976d3b5b45f6ca0b, -4, false}},
  {3779, {0xa4f82a668c38fecc, 0x2304f7b1d37a8850, -4, false}},
  {3765, {0xac9217f821e9b57e, 0xb27317a60d268c2f, -4, false}},
  {3752, {0xb3a78449b2d3ccca, 0x64e9980e04876c57, -4, false}},
  {3738, {0xbb4f79635ab46bb1, 0x8e76d4a9e50a8633, -4, false}},
  {3725, {0xc27204c95240541c, 0xbaad687d1469f80e, -4, false}},
  {3712, {0xc99af2eaca4c4570, 0xeaf51f66692844ba, -4, false}},
  {3699, {0xd0ca4f4028041875, 0x164e15d98733b6eb, -4, false}},
  {3686, {0xd8002560d4355f2e, 0x06fe566964f0268a, -4, false}},
  {3673, {0xdf3c8103ab843331, 0x4df6f61b743a8b89, -4, false}},
  {3660, {0xe67f6dff709d4119, 0x7f3892ad2b9f8a9e, -4, false}},
  {3647, {0xedc8f84b406ff058, 0x40adaf129dcbd388, -4, false}},
  {3635, {0xf488eb31dd139e0e, 0x33cc9cc760ffcfdd, -4, false}},
  {3622, {0xfbdf4ff6dfef2fa2, 0xd4d4c439e814ae70, -4, false}},
  {3610, {0x81559a97f92f9cc6, 0xbaad3655ffc3187f, -3, false}},
  {3597, {0x8507510b257806a5, 0xb0ff5929302992fd, -3, false}},
  {3585, {0x8873521b923db567, 0xe3db329ea52ed8f5, -3, false}},
  {3573, {0x8be243153c6fe43a, 0x7052fef0d6911bde, -3, false}},
  {3561, {0x8f5429074735582e, 0xc8caeea5cfb21212, -3, false}},
  {3548, {0x9312e8f36efab5a7, 0x43d8709f853a5663, -3, false}},
  {3537, {0x9640e852cc3c7532, 0xeca21b72a4714f5f, -3, false}},
  {3525, {0x99bbcc0cd72f4816, 0x173c35985d84a8b3, -3, false}},
  {3513, {0x9d39b980c166fe5b, 0x6fb4e37ce1ec5590, -3, false}},
  {3501, {0xa0bab60110640e46, 0xcb8354a05cb18d5c, -3, false}},
  {3489, {0xa43ec6ee52833262, 0xf31dc0b314cbcd41, -3, false}},
  {3478, {0xa77a8fb2336f20f4, 0x8723354c96a1c696, -3, false}},
  {3466, {0xab0497015d28b0a0, 0x0d133b2f60850359, -3, false}},
  {3455, {0xae45e03cec145356, 0xee3e549d8c63613b, -3, false}},
  {3444, {0xb189d1b99aebb20a, 0xb0de1592fb078178, -3, false}},
  {3432, {0xb51cced5de9c1b2c, 0x6657a96683e3e82d, -3, false}},
  {3421, {0xb8665cc93de7b98b, 0xaae587d93695d88e, -3, false}},
  {3410, {0xbbb2a0947b093a5d, 0x6f93473dfbdbc2ca, -3, false}},
  {3399, {0xbf019eb36692682a, 0x545bc6cc9ed28bf0, -3, false}},
  {3388, {0xc2535bacfa8975ff, 0x5481e7dc1857671f, -3, false}},
  {3377, {0xc5a7dc137f949890, 0xd3e17db1164bc905, -3, false}},
  {3366, {0xc8ff2484b2c0da73, 0xcc2870c677b96185, -3, false}},
  {3355, {0xcc5939a9ebe737e7, 0x70c03516d3bd9c0b, -3, false}},
  {3345, {0xcf67bec798a1693f, 0x1867a23c90e96d0c, -3, false}},
  {3334, {0xd2c73949a47a19f5, 0x411546c286781ccb, -3, false}},
  {3324, {0xd5daae18b49d6694, 0xd43acc9f54604e3d, -3, false}},
  {3313, {0xd93f9f733a10dc93, 0x57f389fa972f8874, -3, false}},
  {3303, {0xdc5813ff124ef1ad, 0x167109c9c0754b9e, -3, false}},
  {3292, {0xdfc28e033aaaf7c6, 0xcfdead4ddf2bd94d, -3, false}},
  {3282, {0xe2e012a5f91d2f55, 0x73da163af5d94409, -3, false}},
  {3272, {0xe600064ed9e292a7, 0xa2a8500729dd1cd2, -3, false}},
  {3262, {0xe9226cce42b39f60, 0x19120edf4bfe4d84, -3, false}},
  {3251, {0xec97e9589c1db28e, 0x5a9dc31fdc4c765c, -3, false}},
  {3241, {0xefbf80c673b8ffef, 0x224bf64440874a4e, -3, false}},
  {3231, {0xf2e997174e743542, 0x704e4a7ea47c8be9, -3, false}},
  {3221, {0xf616304127df4401, 0x98272ca42114a34a, -3, false}},
  {3212, {0xf8f3afd6fcdef3a9, 0xb44f81263323283e, -3, false}},
  {3202, {0xfc2519756be1abc7, 0x4cf678daeed00642, -3, false}},
  {3192, {0xff59119f503e6831, 0xbc012716987ff9ce, -3, false}},
  {3182, {0x8147ce381ae0e146, 0x160cceffeb226454, -2, false}},
  {3173, {0x82bb0e5f92f8fb70, 0xc739e4adea6f3ecb, -2, false}},
  {3163, {0x8458cb3a9d091a5f, 0xcda56e617895a237, -2, false}},
  {3154, {0x85ce471968c8893a, 0x24823e5002f53c49, -2, false}},
  {3144, {0x876e8305bc04066d, 0x4b610d7d4f74d26b, -2, false}},
  {3135, {0x88e641875ecd9d5e, 0xb060b963a62b38dc, -2, false}},
  {3125, {0x8a8904473333453c, 0x32ac6364154b2ce3, -2, false}},
  {3116, {0x8c030c778c56fa00, 0x6f258e35300bd940, -2, false}},
  {3107, {0x8d7e2c94b8125b5f, 0x599c3ffc6c6047c8, -2, false}},
  {3098, {0x8efa663e7921687e, 0x08abefc7296ac925, -2, false}},
  {3089, {0x9077bb1833368f86, 0x68a54b7353a8585e, -2, false}},
  {3080, {0x91f62cc8f5d24837, 0x6eba35bbf0df4b13, -2, false}},
  {3071, {0x9375bcfb87434b2b, 0xdc98a264ab9a862f, -2, false}},
  {3062, {0x94f66d5e6fd01cec, 0xef70890cfa228d7d, -2, false}},
  {3053, {0x96783fa4050aa7ac, 0x15da3dcf51c27732, -2, false}},
  {3044, {0x97fb3582754ea25b, 0x57c323a3928e7a02, -2, false}},
  {3035, {0x997f50b3d36b87d0, 0x160b51a722d6baef, -2, false}},
  {3026, {0x9b0492f6227ae4a7, 0xcd12ef43c526b4d9, -2, false}},
  {3017, {0x9c8afe0b61e3c6cb, 0x3b1b17c9c0222419, -2, false}},
  {3009, {0x9de70283d677461b, 0xb233a6093080beba, -2, false}},
  {3000, {0x9f6fa31e0b41f307, 0xad01a7821087332d, -2, false}},
  {2992, {0xa0cda11eaf46390d, 0xbb2438273918db7e, -2, false}},
  {2983, {0xa2587dad7a7a17d0, 0xe7f87d291d2661d5, -2, false}},
  {2975, {0xa3b87afb5cfd2f0d, 0xb66a061aea5ff165, -2, false}},
  {2966, {0xa5459a0aa95849f8, 0xf437234349cceb00, -2, false}},
  {2958, {0xa6a79c84480cfebc, 0x9d4f8a20b46c014e, -2, false}},
  {2950, {0xa80a946d0fcb3eb1, 0xb4a7d35a2077a9a2, -2, false}},
  {2941, {0xa99b125ace51a643, 0xebc37652bc2b42e9, -2, false}},
  {2933, {0xab0018404e3ad16d, 0x4c2a8f1153631fc9, -2, false}},
  {2925, {0xac6617c8a44fa7df, 0x3fa04e6b2d13e3c0, -2, false}},
  {2917, {0xadcd1251deb31101, 0xbeceb8baffb9090a, -2, false}},
  {2909, {0xaf35093ceddb7fe7, 0x62a63e1e70be016f, -2, false}},
  {2901, {0xb09dfdedacb50307, 0x8b083c092854cdb4, -2, false}},
  {5785, {0xb0c59665aec26142, 0x31a1a3b2363b9d0c, -2, true}},
  {5769, {0xaf5a91dcb379d4d7, 0x6f753757a58c0a8b, -2, true}},
  {5754, {0xae05533aa42631ed, 0xaaf6da03dd62cd59, -2, true}},
  {5738, {0xac98595125202dad, 0x5f8f83abb0f58769, -2, true}},
  {5722, {0xab2a5a81ce492e09, 0x7b6ec8610c8495a4, -2, true}},
  {5707, {0xa9d24d60186cc16c, 0xc943ca8e9ad70b20, -2, true}},
  {5691, {0xa86250e8383bc22e, 0xca03dde0345e216b, -2, true}},
  {5676, {0xa708635e45030507, 0xe2c6de0c1f1f2654, -2, true}},
  {5660, {0xa59663aaaacfe068, 0x70e80b6ac4ae1a57, -2, true}},
  {5645, {0xa43a907382aaad90, 0x5fc99715b6de1729, -2, true}},
  {5630, {0xa2ddd0503ab8db16, 0x4e8d8c3a47818671, -2, true}},
  {5615, {0xa18021fd33a4ab49, 0xda68adcaf99db876, -2, true}},
  {5600, {0xa0218434353f1de8, 0x6093efa632530ac8, -2, true}},
  {5585, {0x9ec1f5ac675de6e8, 0xf901b5420b5fba8c, -2, true}},
  {5570, {0x9d61751a4aa0d74f, 0x45a5d31fb5733228, -2, true}},
  {5555, {0x9c00012fb11e5250, 0x55b93195217a5f91, -2, true}},
  {5541, {0x9ab540d18074814b, 0x76dba39aae415a82, -2, true}},
  {5526, {0x9951f2b156c45efa, 0xa30cea81966212e9, -2, true}},
  {5512, {0x9805756831a85ead, 0x16ebf9575fc53569, -2, true}},
  {5497, {0x96a0481351d56744, 0x68703e715352b701, -2, true}},
  {5483, {0x9552092be9efb2a9, 0xd6930005304e71ec, -2, true}},
  {5468, {0x93eaf78edaf9b722, 0xe1cd4d830c033e8b, -2, true}},
  {5454, {0x929af242b667e320, 0xebfaab6d3ec6ec7f, -2, true}},
  {5440, {0x914a0fde7bcb2d12, 0x1429ed3aea197a5d, -2, true}},
  {5426, {0x8ff84f3e77fd3a92, 0xa27d598259690280, -2, true}},
  {5412, {0x8ea5af3cb5122a5b, 0xd197bac231906782, -2, true}},
  {5398, {0x8d522eb0f4597703, 0x9515865cc527f47b, -2, true}},
  {5384, {0x8bfdcc70a84aeae8, 0xb16bb2f753a0e944, -2, true}},
  {5370, {0x8aa8874eee5f5593, 0x8dbb1882bb0ba9cb, -2, true}},
  {5357, {0x896ad65b6f179844, 0xf9636fb4b245b5b6, -2, true}},
  {5343, {0x8813d851185093a9, 0xc97a035e88a5a175, -2, true}},
  {5329, {0x86bbf3e68472cb34, 0xbb8bd20615747121, -2, true}},
  {5316, {0x857bd075b613ccf9, 0x4945adad33a2d157, -2, true}},
  {5303, {0x843ae45b19ac7f07, 0x80ea779e0fbf63cd, -2, true}},
  {5289, {0x82e06702db059b54, 0xdc06d1508ed02dca, -2, true}},
  {5276, {0x819dd6fd3a070c2f, 0x05216f7fcbeb9f5c, -2, true}},
  {5263, {0x805a7b3feadd2f99, 0x44c67582dfb3a62d, -2, true}},
  {5249, {0xfdfab5b63753303e, 0x80779aace80ec4c6, -3, true}},
  {5236, {0xfb70a990a98d95a2, 0x14ec4e2e06a614a3, -3, true}},
  {5223, {0xf8e4ffbc057cf0ad, 0x94a07828012b98ec, -3, true}},
  {5210, {0xf657b62873bcf426, 0xaac42ff245db37b1, -3, true}},
  {5197, {0xf3c8cac22822b3db, 0x918ceec26a2f8171, -3, true}},
  {5185, {0xf16acb93b82fd3b9, 0xf8ae00f34b3fdfb7, -3, true}},
  {5172, {0xeed8b6c674e11086, 0x8efb47441bd1df05, -3, true}},
  {5159, {0xec44f9fcec82416b, 0x853eaf2cc4f08b32, -3, true}},
  {5146, {0xe9af93136a85ad17, 0x110115dd4fb24e76, -3, true}},
  {5134, {0xe74b909d306709da, 0x19a199fc2f331942, -3, true}},
  {5121, {0xe4b2f02864db90bd, 0xb69c24b723fdd896, -3, true}},
  {5109, {0xe24befef7866be5b, 0x3178f6373073cf00, -3, true}},
  {5096, {0xdfb00dd872270d52, 0x8f86f16aa175559a, -3, true}},
  {5084, {0xdd4608572368cb8a, 0x7bba7612f5851487, -3, true}},
  {5072, {0xdada8cf47dad2374, 0x4ffb833c3409ee78, -3, true}},
  {5059, {0xd839c9fc758571a4, 0x5593d9461db6f468, -3, true}},
  {5047, {0xd5cb3dfaea30c054, 0xa182d4048686b1d7, -3, true}},
  {5035, {0xd35b369784519dc9, 0x336e294df717e147, -3, true}},
  {5023, {0xd0e9b202c49a9855, 0x44fb3b1521b564be, -3, true}},
  {5011, {0xce76ae69d8517456, 0xa6db17489df71713, -3, true}},
  {4999, {0xcc0229f69124cbcd, 0xe2c61e25ff27a84d, -3, true}},
  {4987, {0xc98c22cf5ce88f4d, 0xdbf6ee83cc34f690, -3, true}},
  {4975, {0xc71497173d390b4e, 0x7207d87992a678c6, -3, true}},
  {4964, {0xc4d05566a73817f7, 0xb51eb4e3ebda5384, -3, true}},
  {4952, {0xc255dbac3289c954, 0x82c750b96380973d, -3, true}},
  {4940, {0xbfd9d7ddbaa0902b, 0x6e7d8aa2c67c8363, -3, true}},
  {4929, {0xbd91788d9dde286f, 0x9ffb5cc7443dd354, -3, true}},
  {4917, {0xbb127c0f6caea22b, 0x65b23eb9468738c3, -3, true}},
  {4906, {0xb8c76030a632d8b4, 0x2f4248cb4327849e, -3, true}},
  {4894, {0xb64563de996e6462, 0x902025146483df28, -3, true}},
  {4883, {0xb3f784d992c0164c, 0xe01dbb0c72c746c6, -3, true}},
  {4871, {0xb1728175aac3b9c4, 0x83fdc16396183cbd, -3, true}},
  {4860, {0xaf21d89adeaf152c, 0xc4498f3be813faa2, -3, true}},
  {4849, {0xaccfd7f5b67a3fe2, 0x11842ff5b889a4ef, -3, true}},
  {4838, {0xaa7c7df66ff6a2f4, 0x0af09a3879d8b314, -3, true}},
  {4827, {0xa827c90a8e1d7961, 0xab9fdd6f14e834c3, -3, true}},
  {4816, {0xa5d1b79cd2af2ad1, 0x3037986ceabfbed0, -3, true}},
  {4804, {0xa343b82a1789fae8, 0x1cabde07e686a184, -3, true}},
  {4793, {0xa0eac8e0293d0173, 0x2d8ac3a344a1f0a1, -3, true}},
  {4783, {0x9ec7484a3e1ac37f, 0xa42a3c6b4a6f05dd, -3, true}},
  {4772, {0x9c6bb4c8b21844a5, 0x9e39bb706d60dca4, -3, true}},
  {4761, {0x9a0ebcb0de8e8494, 0xcc1bb082689ba811, -3, true}},
  {4750, {0x97b05e5c73d3dfb8, 0x03c468a0f2b9343c, -3, true}},
  {4739, {0x95509822324804d9, 0x0a69429c35375861, -3, true}},
  {4729, {0x9326d8c1bf7fcf28, 0x696fcb54b979fdd2, -3, true}},
  {4718, {0x90c45ecc03131783, 0x58122950bab305ae, -3, true}},
  {4707, {0x8e60780a649f203b, 0x6744efd773a905d5, -3, true}},
  {4697, {0x8c32f3e74761c274, 0xebb391cda74d1d3d, -3, true}},
  {4686, {0x89cc4ff7a3888de1, 0x2844be38a71d9d25, -3, true}},
  {4676, {0x879c4b89a5897298, 0x5db0a4e79adb7616, -3, true}},
  {4666, {0x856b142eecc30860, 0x606eccb16975547b, -3, true}},
  {4655, {0x8300599f9327edc1, 0x951d2809d902cc0f, -3, true}},
  {4645, {0x80cc996e19f56bd4, 0xab90e6ece8067523, -3, true}},
  {4635, {0xfd2f446743ae7923, 0x1712391739d0ba47, -4, true}},
  {4624, {0xf85186008b15330b, 0xe64b8b775997898d, -4, true}},
  {4614, {0xf3e2746e28309280, 0xca330e5575725fc4, -4, true}},
  {4604, {0xef70ec66af6b92fc, 0x6b0803b99d50047d, -4, true}},
  {4594, {0xeafceb2c3f8720fe, 0x5d8e840316b011dd, -4, true}},
  {4584, {0xe6866dfc609f0a6d, 0xa86eba184e2b63e9, -4, true}},
  {4574, {0xe20d720ff9e7229f, 0xe54c160c30d9791c, -4, true}},
  {4564, {0xdd91f49b474ba73e, 0x553123a955393171, -4, true}},
  {4554, {0xd913f2cdcef4852e, 0xbe13d811e1b0a586, -4, true}},
  {4544, {0xd49369d256ab1b28, 0x5e9154e1d5263cd5, -4, true}},
  {4534, {0xd01056ced9221619, 0x02de0afeaa7983f2, -4, true}},
  {4525, {0xcbfe978bfdbb0e14, 0x57ca966010e26227, -4, true}},
  {4515, {0xc776a98cb38e215d, 0x40825131bbc61d08, -4, true}},
  {4505, {0xc2ec2924d4f09891, 0x1be177e588bfd76d, -4, true}},
  {4496, {0xbed3b36bd8966422, 0x240644d7d9ed08af, -4, true}},
  {4486, {0xba4447f61a82e700, 0x2d076ce8f8251938, -4, true}},
  {4476, {0xb5b2418d7f2067af, 0x64410b6fdc9c9266, -4, true}},
  {4467, {0xb192ff1413d6f711, 0xe7dc159e6d2f2930, -4, true}},
  {4457, {0xacfbfd3b37ef8925, 0x156758ed2b75142a, -4, true}},
  {4448, {0xa8d839f830c1fb49, 0x3c7343517c8ac25e, -4, true}},
  {4438, {0xa43c31c67d128905, 0x6742e6b13a2bbeb5, -4, true}},
  {4429, {0xa013e3d8661b4296, 0xfe739b784cad8687, -4, true}},
  {4420, {0x9be96bb1418e7d55, 0x92003a8f27891ba6, -4, true}},
  {4410, {0x9745e7a604a9ce4b, 0x4059aeb194ba9325, -4, true}},
  {4401, {0x9316d60881b84569, 0x64b673a862be7555, -4, true}},
  {4392, {0x8ee5931ed8ca227a, 0xf4f44c0ae30a80e7, -4, true}},
  {4383, {0x8ab21c9b881d40c1, 0xca66c77b2f9eff0a, -4, true}},
  {4374, {0x867c702d6b533ee6, 0x7f512e57c97e7b83, -4, true}},
  {4365, {0x82448b7fb3c6ae5c, 0x6ca2f764795ef92b, -4, true}},
  {4355, {0xfb2419138eefa9d0, 0xe549f919483c1188, -5, true}},
  {4346, {0xf2aae101934d1a3c, 0x3f410ce65b0d1d15, -5, true}},
  {4337, {0xea2d29bf60298ed3, 0x917a4f91d5855938, -5, true}},
  {4328, {0xe1aaee8490f96664, 0xd5fc1c41c58e8f09, -5, true}},
  {4320, {0xda16eb88cb8df614, 0x68a63ecfb66e94ac, -5, true}},
  {4311, {0xd18c1ba600ab5531, 0x2d2344698b5a82ac, -5, true}},
  {4302, {0xc8fcb9ce49d7f189, 0x58ecf2f58898b336, -5, true}},
  {4293, {0xc068c11b29e485ce, 0xe7738233947687a8, -5, true}},
  {4284, {0xb7d02c9e3db415e4, 0x1d634a08e7a8a2f1, -5, true}},
  {4276, {0xb02837f4c6d45bf7, 0xe6b1fc9e4be6f330, -5, true}},
  {4267, {0xa786e16a2ae23098, 0xc13f1b7b72bd325f, -5, true}},
  {4258, {0x9ee0e0a9e3096059, 0x69ffdfe4033e2095, -5, true}},
  {4250, {0x972cf15d67ea38dd, 0x791bed170004faaf, -5, true}},
  {4241, {0x8e7e1311ed2ba713, 0xde97e251904478dc, -5, true}},
  {4232, {0x85ca7be0cb0bb3b4, 0x87eec3e9b88d4a68, -5, true}},
  {4224, {0xfc14d873c1980267, 0xc7e09e3de453f5d6, -6, true}},
  {4215, {0xea9bb6fb9b18bf74, 0x106594bf00cea05b, -6, true}},
  {4207, {0xdb0b92afbfd85b06, 0xaf2a9c2e6a99d48d, -6, true}},
  {4199, {0xcb73d90844a67c69, 0xca7baf44f8aa9b7a, -6, true}},
  {4190, {0xb9e00e6bbbfa4bc1, 0x962f4ac76fd70f17, -6, true}},
  {4182, {0xaa381ebe37ebcd4f, 0x2876e9739293804a, -6, true}},
  {4173, {0x9892045fbafe366e, 0xa5df6c4491f50aa1, -6, true}},
  {4165, {0x88d9bcd3ca74e207, 0x7cfdd5753256b3f6, -6, true}},
  {4157, {0xf2337124c7f1c115, 0xc111a8e874681e4c, -7, true}},
  {4149, {0xd2a3dff4021666fd, 0x12c639994ef9ce81, -7, true}},
  {4140, {0xaf0fb81f65f2827d, 0x617686d277123bc7, -7, true}},
  {4132, {0x8f5ef168ccbf2f80, 0x16e479344dfc31b8, -7, true}},
  {4124, {0xdf3ce3802c7647cd, 0x3602021fa93b1e18, -8, true}},
  {4116, {0x9f9c530783244ad2, 0x7926e92808bd580d, -8, true}},
  {4108, {0xbfb823ebcc1ed344, 0xeb432409cffdad8d, -9, true}},
  {4096, {0, 0, 0, false}},
};

constexpr int SPLIT = 106;  // buckets from here on take m/2 and e + 1
constexpr WideEntry LN2 = {0xb17217f7d1cf79ab, 0xc9e3b39803f2f6af, -1, false};

int leading_zeros(u128 n) {
  const auto hi = static_cast<std::uint64_t>(n >> 64);
  return hi != 0 ? std::countl_zero(hi) : 64 + std::countl_zero(static_cast<std::uint64_t>(n));
}

// |n| * 2^s, with the sign of n.
Wide from_int(i128 n, int s) {
  if (n == 0) return {0, 0, false};
  const u128 a = static_cast<u128>(n < 0 ? -n : n);
  const int z = leading_zeros(a);
  return {a << z, 127 - z + s, n < 0};
}

Wide mul(const Wide& a, const Wide& b) {
  const bool neg = a.neg != b.neg;
  const u128 h = mul_shift(a.m, b.m, 128);
  if (h >> 127) return {h, a.e + b.e + 1, neg};
  return {mul_shift(a.m, b.m, 127), a.e + b.e, neg};
}

Wide add(Wide a, Wide b) {
  if (b.m == 0) return a;
  if (a.m == 0) return b;
  if (a.e < b.e || (a.e == b.e && a.m < b.m)) std::swap(a, b);
  const int d = a.e - b.e;
  const u128 bm = d < 128 ? b.m >> d : 0;
  if (a.neg == b.neg) {
    const u128 s = a.m + bm;
    if (s < a.m) return {(s >> 1) | (static_cast<u128>(1) << 127), a.e + 1, a.neg};
    return {s, a.e, a.neg};
  }
  const u128 s = a.m - bm;
  if (s == 0) return {0, 0, false};
  const int z = leading_zeros(s);
  return {s << z, a.e - z, a.neg};
}

// 1/n rounded to 128 bits, by long division.
constexpr Wide reciprocal(unsigned n) {
  if ((n & (n - 1)) == 0) return {static_cast<u128>(1) << 127, -std::countr_zero(n), false};
  u128 m = 0;
  unsigned rem = 1;
  int e = 0;
  int bits = 0;
  while (bits < 128) {
    rem *= 2;
    const bool bit = rem >= n;
    if (bit) rem -= n;
    if (bits == 0) --e;  // the first set bit has weight 2^e
    if (bits > 0 || bit) {
      m = 2 * m + bit;
      ++bits;
    }
  }
  if (2 * rem >= n) ++m;  // never carries: 1/n is not a power of two
  return {m, e, false};
}

constexpr int DEGREE = 16;
constexpr auto RECIPROCALS = [] {
  std::array<Wide, DEGREE + 1> r{};
  for (unsigned n = 1; n <= DEGREE; ++n) r[n] = reciprocal(n);
  return r;
}();

// log(1 + z).
Wide log1p(const Wide& z) {
  const Wide v{z.m, z.e, !z.neg};
  Wide p = RECIPROCALS[DEGREE];
  for (int n = DEGREE - 1; n >= 1; --n) p = add(RECIPROCALS[n], mul(v, p));
  return mul(z, p);
}

double rounded(const Wide& w) {
  std::uint64_t n = static_cast<std::uint64_t>(w.m >> 75) + static_cast<std::uint64_t>((w.m >> 74) & 1);
  const double y = std::ldexp(static_cast<double>(n), w.e - 52);
  return w.neg ? -y : y;
}

}  // namespace

double cr_log(double x) {
  if (std::isnan(x)) return x + x;
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  if (x < 0.0) return std::numeric_limits<double>::quiet_NaN();
  if (std::isinf(x) || x == 1.0) return x == 1.0 ? 0.0 : x;

  const auto bits = std::bit_cast<std::uint64_t>(x);
  std::uint64_t M = bits & ((std::uint64_t{1} << 52) - 1);
  int e = static_cast<int>(bits >> 52) - 1023;
  if (e == -1023) {  // subnormal: M << shift has its leading one at bit 52
    const int shift = std::countl_zero(M) - 11;
    M <<= shift;
    e = -1022 - shift;
  }
  M |= std::uint64_t{1} << 52;

  const int i = static_cast<int>((M >> 44) & 255);
  const int up = i >= SPLIT ? 1 : 0;
  const Bucket& b = LOGTAB[i];
  // z * 2^(64 + up) = M * c*2^12 - 2^(64 + up).
  const i128 Z = static_cast<i128>(static_cast<u128>(M) * b.c) - (static_cast<i128>(1) << (64 + up));
  const Wide L = log1p(from_int(Z, -(64 + up)));
  const Wide E = e + up == 0 ? Wide{0, 0, false} : mul(LN2.wide(), from_int(e + up, 0));
  return rounded(add(add(E, b.T.wide()), L));
}

}  // namespace crmath
