// The release notes the window tests show on both platforms, in Markdown.
#pragma once

#include <string>

namespace windowtest {

// Polish, Hungarian, the euro sign, Cyrillic, Greek; Hebrew and Arabic,
// right to left with their bullets on the right; Thai and Devanagari
// clusters; Japanese, Chinese, Korean; emoji alone, joined into a family,
// with a skin tone, a flag; a tab, a soft hyphen, a zero-width space, a
// lone carriage return and a combining accent; a 110-letter word cut
// between letters; and one character no font has, the only box allowed.
inline std::string EveryScriptNotes() {
  std::string longWord;
  while (longWord.size() < 108) longWord += "Kraftfahrzeughaftpflichtversicherung";
  longWord.resize(108);
  longWord += "en";
  return "- Polski: Za\u017c\u00f3\u0142\u0107 g\u0119\u015bl\u0105 ja\u017a\u0144, "
         "Magyar: \u00c1rv\u00edzt\u0171r\u0151, 5 \u20ac\n"
         "- \u0420\u0443\u0441\u0441\u043a\u0438\u0439: \u0421\u044a\u0435\u0448\u044c "
         "\u0436\u0435 \u0435\u0449\u0451, \u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac: "
         "\u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1\n"
         "- \u05e2\u05d1\u05e8\u05d9\u05ea: \u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd, "
         "\u05d2\u05e8\u05e1\u05d4 1.0\n"
         "- \u0627\u0644\u0639\u0631\u0628\u064a\u0629: \u0645\u0631\u062d\u0628\u0627 "
         "\u0628\u0627\u0644\u0639\u0627\u0644\u0645\n"
         "- \u0e44\u0e17\u0e22: \u0e2a\u0e27\u0e31\u0e2a\u0e14\u0e35\u0e04\u0e23\u0e31\u0e1a "
         "\u0e17\u0e35\u0e48\u0e19\u0e35\u0e48, "
         "\u0939\u093f\u0928\u094d\u0926\u0940: \u0928\u092e\u0938\u094d\u0924\u0947 "
         "\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f\n"
         "- \u6f22\u5b57\u3068\u304b\u306a, \u4e2d\u6587, \ud55c\uad6d\uc5b4 \U0001F600 "
         "\U0001F389 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F44D\U0001F3FD "
         "\U0001F1F5\U0001F1F1\n"
         "- Tab\there, soft\u00adhyphen, zero\u200bwidth, lone\rCR, cafe\u0301\n"
         "- " +
         longWord +
         "\n"
         "- No font has this: \U0010FFFD\n";
}

}  // namespace windowtest
