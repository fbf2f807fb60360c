// Made ready on the thread that loads the module, before any operation thread exists: every
// class the layer and the double send to initialized. (No NSThread is started: GNUstep ends
// the process when a thread it started for a module loaded in a worker thread returns.)
// The GNU runtime installs a class's dispatch table at its first message; two threads sending
// the first messages at once crash in objc_msg_lookup (seen under the module's own threads).
// Apple's runtime has no such window.
#include <mutex>

#include "platform/apple_double/ledger.h"
#include "platform/apple_double/objects.h"

namespace apple_double {

void warmUp() {
  static std::once_flag once;
  std::call_once(once, [] {
    @autoreleasepool {
      Class classes[] = {
          [NSObject class], [NSString class], [NSMutableString class], [NSArray class], [NSMutableArray class],
          [NSDictionary class], [NSMutableDictionary class], [NSURL class], [NSURLComponents class], [NSNull class],
          [NSData class], [NSDate class], [NSNumber class], [NSCharacterSet class], [NSRegularExpression class],
          [NSPropertyListSerialization class], [NSAutoreleasePool class], [NSProcessInfo class], [NSThread class],
          [NSWorkspace class], [NSRunningApplication class], [NSScreen class], [TXDoubleNumber class],
          [TXDoubleBoolean class], [TXDoubleAXValue class], [TXDoubleElement class], [TXDoubleEvent class],
          [TXDoubleAttributedString class], [NSConstantString class]};
      for (Class type : classes) [type self];
      // Instances too, so that the instance methods' tables are in place.
      [[[NSMutableArray alloc] initWithCapacity:1] release];
      [[[NSMutableDictionary alloc] init] release];
      [[[NSMutableString alloc] initWithBytes:"a" length:1 encoding:NSUTF8StringEncoding] release];
      [NSURL fileURLWithPath:@"/"];
      [NSDate dateWithTimeIntervalSince1970:0];
      [[NSCharacterSet whitespaceAndNewlineCharacterSet] characterIsMember:' '];
      [[NSCharacterSet decimalDigitCharacterSet] longCharacterIsMember:'1'];
      [NSRegularExpression regularExpressionWithPattern:@"a" options:0 error:nullptr];
      [NSURLComponents componentsWithString:@"https://a/b?c#d"];
      [NSPropertyListSerialization dataWithPropertyList:[NSDictionary dictionary]
                                                 format:NSPropertyListXMLFormat_v1_0
                                                options:0
                                                  error:nullptr];
      [[NSWorkspace sharedWorkspace] self];
    }
  });
}

}  // namespace apple_double
