// The constants of the Apple frameworks that the layer reads: writable storage under the Apple
// names (asm labels), filled in +load. A constructor function would run before the runtime has
// registered the double's classes; +load runs once this class and its superclass are ready.
// This file does not see the frameworks' own (const) declarations of the names.
#import <Foundation/Foundation.h>

@interface TXDoubleBoolean : NSObject {
 @public
  BOOL value;
}
@end

extern "C" {
id doubleTrue asm("kCFBooleanTrue") = nil;
id doubleFalse asm("kCFBooleanFalse") = nil;
id doubleNull asm("kCFNull") = nil;
id doubleWindowNumber asm("kCGWindowNumber") = nil;
id doubleWindowOwnerPid asm("kCGWindowOwnerPID") = nil;
id doubleWindowOwnerName asm("kCGWindowOwnerName") = nil;
id doubleWindowLayer asm("kCGWindowLayer") = nil;
id doubleWindowName asm("kCGWindowName") = nil;
id doubleWindowBounds asm("kCGWindowBounds") = nil;
id doubleWindowIsOnscreen asm("kCGWindowIsOnscreen") = nil;
id doubleWindowAlpha asm("kCGWindowAlpha") = nil;
}

@implementation TXDoubleBoolean
+ (void)load {
  TXDoubleBoolean* yes = [[TXDoubleBoolean alloc] init];
  yes->value = YES;
  TXDoubleBoolean* no = [[TXDoubleBoolean alloc] init];
  no->value = NO;
  doubleTrue = yes;
  doubleFalse = no;
  doubleNull = [[NSNull null] retain];
  doubleWindowNumber = @"kCGWindowNumber";
  doubleWindowOwnerPid = @"kCGWindowOwnerPID";
  doubleWindowOwnerName = @"kCGWindowOwnerName";
  doubleWindowLayer = @"kCGWindowLayer";
  doubleWindowName = @"kCGWindowName";
  doubleWindowBounds = @"kCGWindowBounds";
  doubleWindowIsOnscreen = @"kCGWindowIsOnscreen";
  doubleWindowAlpha = @"kCGWindowAlpha";
}
- (NSUInteger)hash {
  return value ? 1 : 0;
}
// The two booleans live as long as the process, as on macOS: a release never frees them, and
// the ledger never takes one for the last reference.
- (id)retain {
  return self;
}
- (oneway void)release {
}
- (NSUInteger)retainCount {
  return UINT_MAX;
}
@end
