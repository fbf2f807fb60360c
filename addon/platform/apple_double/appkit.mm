// The AppKit and Foundation classes and methods the layer sends to that GNUstep lacks or that
// must answer from the simulated desktop: NSWorkspace, NSRunningApplication and NSScreen (AppKit
// is not linked; these are the only ones), -[NSProcessInfo operatingSystemVersion], and the
// bundles' Info.plist files, which +[NSData dataWithContentsOfFile:] serves from the desktop's
// bundles. A method not defined here raises "unrecognized selector".
#include <objc/runtime.h>

// Only the methods the layer sends are defined; any other raises "unrecognized selector".
#pragma clang diagnostic ignored "-Wincomplete-implementation"
#pragma clang diagnostic ignored "-Wobjc-property-implementation"

#include <string>

#include "platform/apple_double/ledger.h"
#include "platform/apple_double/objects.h"
#include "platform/desktop_api.h"
#include "platform/simulated/world.h"

@interface TXDoubleRunningApplication : NSRunningApplication {
 @public
  RunningApplication* info;
}
@end

@interface TXDoubleScreen : NSScreen {
 @public
  NSRect whole;
  NSRect visible;
}
@end

namespace {

NSRunningApplication* applicationOf(const RunningApplication& info) {
  TXDoubleRunningApplication* application = [[TXDoubleRunningApplication alloc] init];
  application->info = new RunningApplication(info);
  return [application autorelease];
}

NSArray* applicationsOf(const std::vector<RunningApplication>& list) {
  NSMutableArray* array = [NSMutableArray arrayWithCapacity:list.size()];
  for (const RunningApplication& info : list) [array addObject:applicationOf(info)];
  return array;
}

NSString* stringOf(const std::optional<std::string>& text) {
  return text ? [apple_double::newString(*text) autorelease] : nil;
}

NSURL* fileUrlOf(const std::optional<std::string>& path) {
  return path ? [NSURL fileURLWithPath:[apple_double::newString(*path) autorelease]] : nil;
}

NSRect rectOf(const AxRect& rect) {
  return NSMakeRect(rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

}  // namespace

@implementation NSWorkspace
+ (NSWorkspace*)sharedWorkspace {
  static NSWorkspace* shared = [[NSWorkspace alloc] init];
  return shared;
}
- (NSArray*)runningApplications {
  return applicationsOf(platform::runningApplications());
}
- (NSRunningApplication*)frontmostApplication {
  const auto front = platform::frontmostApplication();
  return front ? applicationOf(*front) : nil;
}
- (NSURL*)URLForApplicationWithBundleIdentifier:(NSString*)bundleIdentifier {
  return fileUrlOf(platform::urlForApplicationWithBundleIdentifier(apple_double::utf8Of(bundleIdentifier)));
}
@end

@implementation NSRunningApplication
+ (instancetype)runningApplicationWithProcessIdentifier:(pid_t)pid {
  const auto found = platform::runningApplicationWithPid(pid);
  return found ? applicationOf(*found) : nil;
}
+ (NSArray*)runningApplicationsWithBundleIdentifier:(NSString*)bundleIdentifier {
  return applicationsOf(platform::runningApplicationsWithBundleIdentifier(apple_double::utf8Of(bundleIdentifier)));
}
+ (instancetype)currentApplication {
  RunningApplication own;
  own.pid = platform::currentProcessId();
  return applicationOf(own);
}
@end

@implementation TXDoubleRunningApplication
- (void)dealloc {
  delete info;
  [super dealloc];
}
- (pid_t)processIdentifier {
  return info->pid;
}
- (NSString*)bundleIdentifier {
  return stringOf(info->bundleIdentifier);
}
- (NSString*)localizedName {
  return stringOf(info->localizedName);
}
- (NSURL*)executableURL {
  return fileUrlOf(info->executablePath);
}
- (NSURL*)bundleURL {
  return fileUrlOf(info->bundlePath);
}
- (NSDate*)launchDate {
  return info->launchDate ? [NSDate dateWithTimeIntervalSince1970:*info->launchDate] : nil;
}
- (BOOL)isHidden {
  return info->hidden;
}
- (BOOL)isTerminated {
  return info->terminated;
}
- (BOOL)isActive {
  return info->active;
}
- (BOOL)unhide {
  return platform::unhideApplication(info->pid);
}
- (BOOL)activateWithOptions:(NSApplicationActivationOptions)options {
  return platform::activateApplicationWithOptions(info->pid, static_cast<std::uint32_t>(options));
}
- (BOOL)activateFromApplication:(NSRunningApplication*)application options:(NSApplicationActivationOptions)options {
  return platform::activateApplicationFromApplication(info->pid, [application processIdentifier],
                                                      static_cast<std::uint32_t>(options));
}
// The method exists from macOS 14 on, as the desktop's system version says.
- (BOOL)respondsToSelector:(SEL)selector {
  if (sel_isEqual(selector, @selector(activateFromApplication:options:))) {
    simulated::World& w = simulated::world();
    std::lock_guard lock(w.mutex);
    return w.osMajorVersion >= 14;
  }
  return [super respondsToSelector:selector];
}
@end

@implementation NSScreen
+ (NSArray*)screens {
  NSMutableArray* list = [NSMutableArray array];
  for (const ScreenInfo& info : platform::screens()) {
    TXDoubleScreen* screen = [[TXDoubleScreen alloc] init];
    screen->whole = rectOf(info.frame);
    screen->visible = rectOf(info.visibleFrame);
    [list addObject:screen];
    [screen release];
  }
  return list;
}
@end

@implementation TXDoubleScreen
- (NSRect)frame {
  return whole;
}
- (NSRect)visibleFrame {
  return visible;
}
@end

@implementation NSProcessInfo (TXDoubleAppleOnly)
- (NSOperatingSystemVersion)operatingSystemVersion {
  return NSOperatingSystemVersion{platform::operatingSystemMajorVersion(), 0, 0};
}
@end

// Bundles of the desktop: "<bundle>/Contents/Info.plist" is a property list with the bundle's
// CFBundleShortVersionString; any other path is read from the disk as GNUstep does.
namespace {

using DataWithContents = id (*)(id, SEL, NSString*);
DataWithContents originalDataWithContents = nullptr;

id dataWithContentsOfFile(id self, SEL selector, NSString* path) {
  NSString* suffix = @"/Contents/Info.plist";
  if ([path hasSuffix:suffix]) {
    const std::string bundle = apple_double::utf8Of([path substringToIndex:[path length] - [suffix length]]);
    bool known = false;
    {
      simulated::World& w = simulated::world();
      std::lock_guard lock(w.mutex);
      for (const simulated::Bundle& entry : w.bundles) known = known || entry.path == bundle;
    }
    const std::optional<std::string> version = platform::bundleShortVersionString(bundle);
    if (!known) return nil;
    NSMutableDictionary* info = [NSMutableDictionary dictionary];
    if (version) [info setObject:stringOf(version) forKey:@"CFBundleShortVersionString"];
    return [NSPropertyListSerialization dataWithPropertyList:info
                                                      format:NSPropertyListXMLFormat_v1_0
                                                     options:0
                                                       error:nullptr];
  }
  return originalDataWithContents(self, selector, path);
}

}  // namespace

@interface TXDoubleBundleFiles : NSObject
@end
@implementation TXDoubleBundleFiles
+ (void)load {
  Method method = class_getClassMethod([NSData class], @selector(dataWithContentsOfFile:));
  originalDataWithContents = reinterpret_cast<DataWithContents>(method_getImplementation(method));
  method_setImplementation(method, reinterpret_cast<IMP>(dataWithContentsOfFile));
}
@end
