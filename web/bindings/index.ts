export * from './types';
export * from './commands';
export * from './plugins';
export * from './events';
export * from './assets';
export * from './thumbnails';
export * from './media';
export { toBytes, errorText, currentWindowLabel, desktopSession } from './bridge';
export type { DragDropEvent, UnlistenFn } from './bridge';
