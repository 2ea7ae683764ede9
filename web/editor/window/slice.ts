// The editor window's store is made of slices, one a concern; each sees the whole state.
import type { StateCreator, StoreApi } from 'zustand';
import type { EditorState } from '../store';

export type EditorSlice<T> = StateCreator<EditorState, [], [], T>;
export type EditorSet = StoreApi<EditorState>['setState'];
export type EditorGet = StoreApi<EditorState>['getState'];

export const extension = (p: string) => {
  const name = p.split('/').pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};
